/*
 * Draws on the 640x480, 16-colour screen, saves it as PNG and reads the result back, either
 * through the platform's own loader or straight through libpng. The fixture gives each test an
 * initialised screen and an empty folder, which is removed afterwards, so a test can count what a
 * save left behind. Beyond the picture itself, the tests pin down what a save does to the name it
 * is given: links, FIFOs, folders, older files and a file cut short by a size limit. Failures are
 * checked by their message and, for the cut file, by the exit status of the run as well.
 */
#include "platform/screen/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/graphics.h"
#include "platform/files/output.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;

class Png : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the name, so TearDown has to empty it for the next one.
    dir_ = fs::temp_directory_path() / ("png-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    initgraph(nullptr, nullptr, nullptr);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(Png, SavedScreenReadsBackPixelForPixel) {
  // Sixteen bars of 40 pixels fill the width exactly: colour 15 covers x = 600 to 639. Every
  // palette index therefore occurs in the saved file.
  for (int c = 0; c < 16; ++c) {
    setfillstyle(1, c);
    bar(c * 40, 0, c * 40 + 39, 479);
  }
  // White text starts on the black bar and black text on the white one, so both give pixels that
  // differ from their background.
  setcolor(15);
  outtextxy(3, 5, "Information");
  setcolor(0);
  outtextxy(603, 470, "Status");
  std::string error;
  ASSERT_TRUE(platform::save_png(file("a.png"), &error)) << error;

  platform::IndexedImage image;
  ASSERT_TRUE(platform::load_png(file("a.png"), &image, &error)) << error;
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(image.at(x, y), platform::pixel(x, y)) << x << "," << y;
}

TEST_F(Png, SavedFileIsAPaletteImageWithTheSixteenColours) {
  std::string error;
  ASSERT_TRUE(platform::save_png(file("b.png"), &error)) << error;
  png_image image{};
  // libpng's simplified API refuses a png_image whose version is not set; the other fields must
  // start as zero.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file("b.png").c_str()));
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
  EXPECT_LE(image.colormap_entries, 16u);
  // Only the header was read, so the read state libpng holds has to be released by hand.
  png_image_free(&image);
}

TEST_F(Png, SavingWhereNoFolderIsFailsWithThePath) {
  std::string error;
  EXPECT_FALSE(platform::save_png(file("missing/c.png"), &error));
  EXPECT_NE(error.find("missing/c.png"), std::string::npos) << error;
}

TEST_F(Png, ThroughALinkTheFileItNamesIsReplacedAndTheLinkKept) {
  fs::create_directories(dir_ / "store");
  // The link's target is relative, so it is resolved from the link's own folder and not from the
  // working directory.
  fs::create_symlink("store/real.png", dir_ / "link.png");  // dangling until the first save
  std::string error;
  // The first pass creates the target through the dangling link, the second replaces a file that
  // exists.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(platform::save_png(file("link.png"), &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    // symlink_status does not follow links, so real.png must itself be a plain file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "store/real.png")));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "store")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"real.png"}) << "no temporary left beside the target";
}

TEST_F(Png, AFifoIsWrittenAndStaysAFifo) {
  // Also through a link to it: a device or FIFO is written as it is, never replaced.
  ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0644), 0);
  fs::create_symlink("pipe.png", dir_ / "to-pipe.png");
  for (const char* name : {"pipe.png", "to-pipe.png"}) {
    // Held open by the test too, so that the reader ends (empty-handed) even
    // when the save never opens the FIFO.
    // The reading end is opened here, before the thread, so that a late
    // thread cannot miss the writer.
    const int keep = ::open(file("pipe.png").c_str(), O_RDWR);
    ASSERT_GE(keep, 0);
    // A read-only open of a FIFO blocks until there is a writer; the descriptor in keep already
    // counts as one.
    const int in = ::open(file("pipe.png").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    std::string got;
    std::thread reader([&] {
      char buf[4096];
      // read returns 0 only when no write end is open any more, so the loop lasts until both the
      // save and the test have closed theirs.
      for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
      ::close(in);
    });
    std::string error;
    // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
    // terminates the process.
    EXPECT_TRUE(platform::save_png(file(name), &error)) << error;
    ::close(keep);
    // Joined only after keep is closed; the other way round the reader would wait for ever on the
    // test's own write end.
    reader.join();
    // The screen has not changed since, so a save to a plain file gives the bytes the FIFO should
    // have carried.
    ASSERT_TRUE(platform::save_png(file("same.png"), &error)) << error;
    std::ifstream same(file("same.png"), std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(same)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    EXPECT_EQ(got, want) << name << ": the whole picture";
    EXPECT_TRUE(fs::is_fifo(file("pipe.png"))) << name;
  }
}

TEST_F(Png, AFolderAtTheNameIsAFailedShot) {
  fs::create_directories(dir_ / "dir.png");
  std::string error;
  EXPECT_FALSE(platform::save_png(file("dir.png"), &error));
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(dir_ / "dir.png"));
}

TEST_F(Png, ReadingRefusesColoursOutsideThePalette) {
  // Three bytes for each of 4 x 2 pixels, all black. Pixel (1, 1) is number 1 * 4 + 1 = 5, so its
  // red byte is at index 15, and the colour reads 120000 in the error.
  std::vector<png_byte> rgb(4 * 3 * 2, 0);
  rgb[3 * 5 + 0] = 0x12;  // pixel (1, 1)
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 4;
  image.height = 2;
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, file("odd.png").c_str(), 0, rgb.data(), 0, nullptr));
  platform::IndexedImage out;
  std::string error;
  EXPECT_FALSE(platform::load_png(file("odd.png"), &out, &error));
  EXPECT_NE(error.find("120000 at (1, 1)"), std::string::npos) << error;
  EXPECT_FALSE(platform::load_png(file("none.png"), &out, &error));
  EXPECT_NE(error.find("none.png"), std::string::npos) << error;
}

// The folder is process-wide state and the first check needs it unset. A trailing slash is not
// doubled, and an absolute name ignores the folder.
TEST(ShotPath, PlacesFilesUnderTheShotsFolder) {
  EXPECT_EQ(platform::shot_path("a.png"), "a.png");
  platform::set_shots_dir("out");
  EXPECT_EQ(platform::shot_path("a.png"), "out/a.png");
  platform::set_shots_dir("out/");
  EXPECT_EQ(platform::shot_path("a.png"), "out/a.png");
  EXPECT_EQ(platform::shot_path("/tmp/a.png"), "/tmp/a.png");
}

TEST_F(Png, AShotCutShortLeavesNoFileAndFailsTheRun) {
  // The disk fills up after the first 100 bytes of the picture.
  std::string error;
  bool saved = true;
  {
    // The limit lives only in this block, so it is meant for the save and not for what the test
    // writes afterwards.
    const FileSizeLimit full(100);
    saved = platform::save_png(file("cut.png"), &error);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "cannot write " + file("cut.png") + ": File too large");
  EXPECT_TRUE(fs::is_empty(dir_)) << "neither a cut PNG nor its temporary file";
  EXPECT_EQ(platform::exit_status(0), 3);
}

TEST_F(Png, AShotReplacesAnOlderOneOnlyWhenComplete) {
  { std::FILE* f = std::fopen(file("d.png").c_str(), "w"); std::fputs("older", f); std::fclose(f); }
  std::string error;
  ASSERT_TRUE(platform::save_png(file("d.png"), &error)) << error;
  platform::IndexedImage image;
  EXPECT_TRUE(platform::load_png(file("d.png"), &image, &error)) << error;
  // One entry in the folder means that the older file was replaced under its name and no temporary
  // stayed beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
  EXPECT_EQ(platform::exit_status(0), 0);
}

}  // namespace
