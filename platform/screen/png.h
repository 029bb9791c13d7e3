// Screenshots: the framebuffer as a PNG with the 16-colour palette, and
// reading one back (end-to-end tests check the pixels of a run's shots).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Writes the current framebuffer to path as an 8-bit palette PNG, through a
// temporary file renamed into place (through a symbolic link: over the file
// it names). A device or a FIFO is written directly, never replaced. A
// failure counts as a failed output of the run (exit status 3,
// platform/files/output.h).
bool save_png(const std::string& path, std::string* error);

// A picture as palette indices, row-major.
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a PNG (palette or RGB) whose colours are all palette colours; a
// colour outside the palette is an error.
bool load_png(const std::string& path, IndexedImage* image, std::string* error);

// Folder screenshots go to (--shots; default the current folder).
void set_shots_dir(const std::string& dir);
// Creates it with its parents at the start of a run; a failure counts as a
// failed output.
bool make_shots_dir(const std::string& dir, std::string* error);
// file placed under the shots folder.
std::string shot_path(const std::string& file);
// What F12 does: the screen saved under the shots folder as the first free
// screen-NNN.png, named on stderr; the file name, or "" (the reason is on
// stderr).
std::string save_numbered_shot();

}  // namespace platform
