/*
 * Saves the framebuffer as a palette PNG and reads such a picture back into palette indices. A
 * save first sorts its target: a folder is refused, a device or FIFO is written directly, and a
 * file is built under a temporary name and renamed over the target. Both ways share write_picture
 * for the encoding and finish for the flush and close, and a failed save also counts as a failed
 * output of the run. Shot names are placed under a folder held in one static string, so
 * set_shots_dir has to run before the first shot.
 */
#include "platform/screen/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files/files.h"
#include "platform/screen/graphics.h"
#include "platform/files/output.h"
#include "platform/files/quote.h"

namespace platform {
namespace {

// Ignores the result of fclose, so it serves the failure paths only; a complete picture is closed
// by finish, which reports errors.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// kPalette holds 0xRRGGBB and each cast keeps the low 8 bits: 0xAA5500 gives red 0xAA, green 0x55,
// blue 0.
std::array<png_color, kColours> palette_entries() {
  std::array<png_color, kColours> map{};
  for (int i = 0; i < kColours; ++i) {
    map[i].red = static_cast<png_byte>(kPalette[i] >> 16);
    map[i].green = static_cast<png_byte>(kPalette[i] >> 8);
    map[i].blue = static_cast<png_byte>(kPalette[i]);
  }
  return map;
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string& shots_folder() {
  static std::string dir;
  return dir;
}

}  // namespace

namespace {

// The picture into an open stream; false with the reason.
bool write_picture(std::FILE* file, std::string* why) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kScreenWidth;
  image.height = kScreenHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = kColours;
  const auto map = palette_entries();
  // The row stride equals the width because the framebuffer holds one index byte per pixel.
  if (!png_image_write_to_stdio(&image, file, 0, framebuffer(), kScreenWidth, map.data())) {
    *why = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

// Flushes and closes; 0 or the errno of what failed.
int finish(std::FILE* file) {
  // Cleared first, so an error flagged by an earlier write, with nothing left to flush, comes out
  // as EIO and not as a stale errno.
  errno = 0;
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  int e = flushed ? 0 : (errno ? errno : EIO);
  // The stream is closed in either case, but a close error counts only when the flush went well;
  // the first cause is the one reported.
  if (std::fclose(file) != 0 && !e) e = errno;
  return e;
}

}  // namespace

bool save_png(const std::string& path, std::string* error) {
  auto failed = [&](const std::string& why) {
    set_error(error, "cannot write " + quote_token(path) + ": " + why);
    note_output_failure();
    return false;
  };
  // A device or a FIFO (--png=/dev/stdout) is written as it is: replacing
  // it by a file would destroy it.
  const WriteTarget kind = write_target(path);
  if (kind == WriteTarget::Folder) return failed(std::strerror(EISDIR));
  if (kind == WriteTarget::Special) {
    // Without O_CREAT or O_TRUNC, as the target exists already; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed(std::strerror(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
      // Kept before close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return failed(std::strerror(e));
    }
    std::string why;
    if (!write_picture(file, &why)) {
      std::fclose(file);
      return failed(why);
    }
    if (const int e = finish(file)) return failed(std::strerror(e));
    return true;
  }
  // A file: the picture goes to a temporary file beside it and takes its
  // place only when complete, so a failed shot leaves no empty or cut PNG
  // behind. Through a symbolic link the file it names is replaced and the
  // link kept.
  const std::string target = link_target(path);
  const std::size_t slash = target.rfind('/');
  // The folder keeps its slash: "shots/a.png" splits into "shots/" and "a.png", and the temporary
  // name starts with "shots/.~a.png.". It must be the same folder because rename does not cross
  // file systems.
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + ".~" + base + ".XXXXXX";
  // Replaces the X's in place, so from here on temp is the real name to rename or unlink.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failed(std::strerror(errno));
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
  if (!file) {
    const int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failed(std::strerror(e));
  }
  // The mask can only be read by setting it, hence the second call that puts it back. A mask of
  // 022 gives the file mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);  // as an ordinary new file, not mkstemp's 0600

  std::string why;
  if (!write_picture(file.get(), &why)) {
    file.reset();
    ::unlink(temp.c_str());
    return failed(why);
  }
  // release hands the stream over to finish; otherwise the unique_ptr would close it a second
  // time. The rename happens only after a good flush and close, so a full disk leaves the old
  // target as it was.
  int e = finish(file.release());
  if (!e && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(temp.c_str());
    return failed(std::strerror(e));
  }
  return true;
}

bool make_shots_dir(const std::string& dir, std::string* error) {
  if (!make_folders(dir, error)) {
    note_output_failure();
    return false;
  }
  return true;
}

bool load_png(const std::string& path, IndexedImage* out, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    set_error(error, "cannot read " + path + ": " + image.message);
    return false;
  }
  // Asks for three bytes per pixel whatever the file holds. PNG_IMAGE_SIZE depends on the format,
  // so this comes before the buffer is sized.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    set_error(error, "cannot read " + path + ": " + image.message);
    png_image_free(&image);
    return false;
  }
  // Filled apart from *out, which stays untouched unless every pixel matches the palette.
  IndexedImage result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height);
  for (std::size_t i = 0; i < result.pixels.size(); ++i) {
    const uint32_t c = (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
    int index = -1;
    for (int k = 0; k < kColours; ++k)
      if (kPalette[k] == c) index = k;
    if (index < 0) {
      char where[96];
      // The flat index is turned back into a position: with a width of 640, pixel 1283 is at (3,
      // 2).
      std::snprintf(where, sizeof where, ": colour %06x at (%zu, %zu) is not a palette colour", c,
                    i % result.width, i / result.width);
      set_error(error, path + where);
      return false;
    }
    result.pixels[i] = static_cast<uint8_t>(index);
  }
  *out = std::move(result);
  return true;
}

void set_shots_dir(const std::string& dir) { shots_folder() = dir; }

std::string shot_path(const std::string& file) {
  const auto& dir = shots_folder();
  if (dir.empty() || (!file.empty() && file[0] == '/')) return file;
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

std::string save_numbered_shot() {
  for (int n = 1; n < 1000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "screen-%03d.png", n);
    const std::string path = shot_path(name);
    // save_png replaces an existing file, so this check is what keeps earlier shots.
    if (access(path.c_str(), F_OK) == 0) continue;
    std::string error;
    if (save_png(path, &error)) {
      std::fprintf(stderr, "dmt31k: screen saved as %s\n", path.c_str());
      return name;
    }
    std::fprintf(stderr, "dmt31k: %s\n", error.c_str());
    return "";
  }
  std::fputs("dmt31k: too many screenshots in the shots folder\n", stderr);
  return "";
}

}  // namespace platform
