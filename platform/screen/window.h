// The window presenter: shows the framebuffer in an SDL2 window, scaled by a
// whole factor with nearest-neighbour pixels, and turns the window's key
// events into the keyboard byte stream.
//
// It presents when the framebuffer changed and the tool waits (wait_ms) or
// polls or reads the keyboard, at most 60 times a second. F12 saves the screen
// as a PNG in the shots folder, names it on stderr and shows a note for a few
// seconds. The window can be resized: the picture stays at a whole factor,
// centred on black. A left click inside the picture is offered as a click
// (platform::offer_click). Closing the window ends the run at once with
// platform::end_run(0). The window is closed by the end-of-run clean-ups.
//
// Use from main: after the options are read,
//   platform::WindowOptions w{opts.headless, opts.scale};
//   if (!platform::open_window(w, &error)) { print "dmt31k: " + error; exit 2; }
// initgraph then draws into the framebuffer, which the window shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct WindowOptions {
  bool headless = false;  // no window at all: open_window does nothing and succeeds
  int scale = 0;          // 0 = the largest whole factor that fits the display
};

// Opens the window and attaches it as a key source; turns speaker audio on.
// Fails with one line ("no display: run with --headless --keys=FILE") when
// there is no display: SDL's quiet fallback to its offscreen or dummy driver
// counts as none unless SDL_VIDEODRIVER asked for it. The SDL library is
// loaded here, on the first window; without it the line is "cannot open a
// window: " and the dynamic loader's reason.
bool open_window(const WindowOptions& options, std::string* error);
void close_window();
bool window_open();

// The whole factor the picture is shown at now (0 while no window is open).
int window_scale();
// Number of frames presented so far.
uint64_t present_count();
// The window's rendered pixels as 0xRRGGBB, (640 x scale) x (480 x scale).
bool read_window_pixels(std::vector<uint32_t>* rgb, int* width, int* height);

}  // namespace platform
