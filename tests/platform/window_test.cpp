/*
 * Runs the real window code on SDL's offscreen video driver, so no display is needed. Input goes
 * in as events pushed on SDL's queue, which the platform takes up when the test polls for a key or
 * waits; what comes out is read as key bytes, click positions, saved screenshots or the window's
 * own pixels. Those pixels are compared with the framebuffer that the drawing calls fill. Drawing
 * works without a window, so several tests draw first and open afterwards. The last test stays
 * outside the fixture because it needs the driver setting gone.
 */
#include "platform/screen/window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/png.h"
#include "support/screen.h"

namespace {

namespace fs = std::filesystem;

// The event is zeroed apart from its type and key, so no modifier is held. SDL copies it into its
// queue, which is why a local is enough.
void push_key(SDL_Keycode sym) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  SDL_PushEvent(&e);
}

// Text events carry the characters themselves, where key events carry only keys. SDL_strlcpy cuts
// text that is too long and keeps the terminating zero.
void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  SDL_PushEvent(&e);
}

// Polling also takes up the queued events, so this drains everything pushed so far. A key without
// a character gives two entries, a 0 and then its scan code.
std::vector<int> read_all() {
  std::vector<int> bytes;
  while (platform::key_pending()) bytes.push_back(platform::key_read());
  return bytes;
}

// The window shows palette colour fb(x, y) in every pixel of its scale x scale block.
::testing::AssertionResult window_shows_framebuffer() {
  std::vector<uint32_t> rgb;
  int w = 0, h = 0;
  if (!platform::read_window_pixels(&rgb, &w, &h)) return ::testing::AssertionFailure() << "cannot read the window";
  const int s = platform::window_scale();
  // The size must be an exact multiple, so a window resized to have black borders fails here; the
  // resize test looks at single pixels instead.
  if (w != 640 * s || h != 480 * s) return ::testing::AssertionFailure() << "window is " << w << "x" << h;
  // Integer division maps a block to its one screen pixel: at scale 2, window pixels (60, 200) to
  // (61, 201) are all compared with screen pixel (30, 100).
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (rgb[static_cast<std::size_t>(y) * w + x] != platform::kPalette[platform::pixel(x / s, y / s)])
        return ::testing::AssertionFailure() << "window pixel (" << x << ", " << y << ") is " << std::hex
                                             << rgb[static_cast<std::size_t>(y) * w + x];
  return ::testing::AssertionSuccess();
}

// Each test opens the window itself, at the scale it needs and after any drawing that has to be
// there from the start. The drivers are set again for every test, since SDL reads them from the
// environment when it starts.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::reset_clock(platform::ClockKind::Real);
    initgraph(nullptr, nullptr, nullptr);
  }
  void TearDown() override { platform::close_window(); }

  // The first option is the headless switch. ASSERT_TRUE returns from this helper only, so the
  // calling test goes on after a failed open.
  static void open(int scale) {
    std::string error;
    ASSERT_TRUE(platform::open_window({false, scale}, &error)) << error;
  }
};

TEST_F(Window, OpensScaledAndShowsTheFramebuffer) {
  setfillstyle(1, 1);
  bar(30, 100, 126, 339);
  setcolor(15);
  outtextxy(40, 110, "Main menu");
  open(2);
  EXPECT_TRUE(platform::window_open());
  EXPECT_EQ(platform::window_scale(), 2);
  // Nothing has waited or polled yet, so the one presentation comes from opening the window.
  EXPECT_EQ(platform::present_count(), 1u);
  EXPECT_TRUE(window_shows_framebuffer());
}

TEST_F(Window, PresentsAChangedScreenWhileTheToolWaits) {
  open(1);
  // The count after opening is the base: one change must add exactly one presentation, however
  // many times the wait looks at the screen.
  const uint64_t first = platform::present_count();
  setfillstyle(1, 14);
  bar(200, 200, 400, 300);
  platform::wait_ms(60);
  EXPECT_EQ(platform::present_count(), first + 1);
  EXPECT_TRUE(window_shows_framebuffer());
  // Nothing changed: nothing more to present.
  platform::wait_ms(60);
  EXPECT_EQ(platform::present_count(), first + 1);
}

TEST_F(Window, KeyEventsBecomeTheKeyboardByteStream) {
  // The queue keeps the order of the pushes, so the expected bytes can be read off against them
  // one by one.
  open(1);
  push_key(SDLK_UP);
  push_text("a");
  push_key(SDLK_a);  // the key event of a character gives nothing by itself
  push_key(SDLK_RETURN);
  push_key(SDLK_F1);
  push_key(SDLK_ESCAPE);
  push_text(" ");
  push_key(SDLK_BACKSPACE);
  push_key(SDLK_DELETE);
  push_key(SDLK_F10);  // the last of the run F1..F10, whose scan codes follow one another
  push_key(SDLK_F11);
  push_text("\xc3\xa9");  // not ASCII: dropped
  // Up gives 0, 72 and Delete 0, 83. F1 is 59, so F10 is 59 + 9 = 68, while F11 lies outside that
  // run at 133. SDLK_a and the accented letter leave no trace.
  EXPECT_EQ(read_all(), (std::vector<int>{0, 72, 'a', 13, 0, 59, 27, ' ', 8, 0, 83, 0, 68, 0, 133}));
}

TEST_F(Window, F12SavesNumberedScreenshotsInTheShotsFolder) {
  const fs::path dir = fs::temp_directory_path() / ("window-shots-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  platform::set_shots_dir(dir.string());
  setcolor(15);
  outtextxy(8, 8, "F12");
  open(1);
  ::testing::internal::CaptureStderr();
  push_key(SDLK_F12);
  push_key(SDLK_F12);
  // This one poll handles both F12 events and saves both files; the key itself must not reach the
  // program as input.
  EXPECT_EQ(platform::key_pending(), 0);
  ::testing::internal::GetCapturedStderr();
  platform::IndexedImage image;
  std::string error;
  ASSERT_TRUE(platform::load_png((dir / "screen-001.png").string(), &image, &error)) << error;
  // The text was drawn in colour 15 on the cleared screen, so the file must hold it on colour 0.
  EXPECT_TRUE(screen::text_at(image, 8, 8, "F12", 15, 0));
  EXPECT_TRUE(fs::exists(dir / "screen-002.png"));
  fs::remove_all(dir);
}

// The note is the window's own: the screenshot holds the tool's picture only,
// the window shows the note over it for a few seconds, then the picture alone.
TEST_F(Window, F12ConfirmsWithANoteThatGoesAwayAndTheNameOnStderr) {
  const fs::path dir = fs::temp_directory_path() / ("window-note-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  platform::set_shots_dir(dir.string());
  open(1);
  ::testing::internal::CaptureStderr();
  push_key(SDLK_F12);
  // The wait takes up the key, saves the file and gives the window time to be redrawn with the
  // note.
  platform::wait_ms(60);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "dmt31k: screen saved as " + (dir / "screen-001.png").string() + "\n");
  EXPECT_FALSE(window_shows_framebuffer()) << "the note is on the window";
  std::vector<uint32_t> rgb;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::read_window_pixels(&rgb, &w, &h));
  // At scale 1 the window is 640 wide, so this is the same position as the screenshot pixel
  // checked below: grey in the window, 0 in the file.
  EXPECT_EQ(rgb[static_cast<std::size_t>(470) * w + 630], platform::kPalette[8]) << "its grey box at the bottom right";
  platform::IndexedImage image;
  std::string error;
  ASSERT_TRUE(platform::load_png((dir / "screen-001.png").string(), &image, &error)) << error;
  EXPECT_EQ(image.pixels[static_cast<std::size_t>(470) * 640 + 630], 0) << "not in the screenshot";
  // Gone by itself after its few seconds: looked at as the window is redrawn.
  for (int waited_ms = 0; waited_ms < 10000 && !window_shows_framebuffer(); waited_ms += 20) platform::wait_ms(20);
  // The loop gives up after 10 s in steps of 20 ms, so this check is what tells a note that went
  // from one that stayed.
  EXPECT_TRUE(window_shows_framebuffer()) << "gone by itself";
  fs::remove_all(dir);
}

// Resized, the picture stays at a whole factor, centred on black.
TEST_F(Window, AResizedWindowShowsTheScreenCentredAtAWholeScale) {
  setfillstyle(1, 15);
  bar(0, 0, 639, 479);
  open(1);
  // SDL numbers windows from 1; where that number finds none, the window of the current GL context
  // is taken.
  SDL_Window* w = SDL_GetWindowFromID(1);
  if (!w) w = SDL_GL_GetCurrentWindow();
  ASSERT_NE(w, nullptr);
  SDL_SetWindowSize(w, 1500, 1100);
  // The new size reaches the platform as events, which are taken up and drawn during this wait.
  platform::wait_ms(100);
  std::vector<uint32_t> rgb;
  int width = 0, height = 0;
  ASSERT_TRUE(platform::read_window_pixels(&rgb, &width, &height));
  ASSERT_EQ(width, 1500);
  ASSERT_EQ(height, 1100);
  // 1500 / 640 and 1100 / 480 both lie between 2 and 3, so the whole factor is 2.
  EXPECT_EQ(platform::window_scale(), 2);
  auto at = [&](int x, int y) { return rgb[static_cast<std::size_t>(y) * width + x]; };
  // The picture is 1280 x 960, which leaves borders of 110 at the sides and 70 above and below. It
  // covers x = 110 to 1389 and y = 70 to 1029; the checks below test both sides of each edge.
  const int left = (1500 - 1280) / 2, top = (1100 - 960) / 2;
  EXPECT_EQ(at(left - 1, 550), 0u) << "black border on the left";
  EXPECT_EQ(at(left, 550), platform::kPalette[15]);
  EXPECT_EQ(at(left + 1279, 550), platform::kPalette[15]);
  EXPECT_EQ(at(left + 1280, 550), 0u);
  EXPECT_EQ(at(750, top - 1), 0u);
  EXPECT_EQ(at(750, top), platform::kPalette[15]);
  EXPECT_EQ(at(750, top + 960), 0u);
  // A click is read through the same scale and offset.
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  // Odd offsets show that the division rounds down: 141 / 2 is 70 and 281 / 2 is 140.
  e.button.x = left + 141;
  e.button.y = top + 281;
  SDL_PushEvent(&e);
  e.button.x = left - 1;  // on the border
  SDL_PushEvent(&e);
  // Two clicks were pushed but only one arrives, as the one at x = 109 lies on the border.
  EXPECT_EQ(read_all(), (std::vector<int>{0, platform::scan::kClick}));
  int x = 0, y = 0;
  ASSERT_TRUE(platform::take_click(&x, &y));
  EXPECT_EQ(x, 70);
  EXPECT_EQ(y, 140);
}

// A left click inside the picture is a click at its screen position; on the
// borders it is none.
TEST_F(Window, ALeftClickBecomesAClickAtTheScreenPosition) {
  open(1);
  auto push_click = [](int x, int y, Uint8 button) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  };
  push_click(70, 140, SDL_BUTTON_LEFT);
  push_click(70, 140, SDL_BUTTON_RIGHT);
  // The picture covers 0 to 639 by 0 to 479, so -3 is left of it and 480 is the first row below
  // it.
  push_click(-3, 140, SDL_BUTTON_LEFT);
  push_click(70, 480, SDL_BUTTON_LEFT);
  EXPECT_EQ(read_all(), (std::vector<int>{0, platform::scan::kClick}));
  int x = 0, y = 0;
  ASSERT_TRUE(platform::take_click(&x, &y));
  EXPECT_EQ(x, 70);
  EXPECT_EQ(y, 140);
  // Taking a click uses it up, and the three refused ones must not have left a position behind.
  EXPECT_FALSE(platform::take_click(&x, &y));
}

TEST_F(Window, ClosingTheWindowEndsTheRun) {
  // The block runs in a child process, which opens a window of its own. Status 3 means that it did
  // not open and 4 that key_read returned; 0 can only come from the quit event ending the run
  // inside key_read.
  EXPECT_EXIT(
      {
        std::string error;
        if (!platform::open_window({false, 1}, &error)) std::exit(3);
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        platform::key_read();
        std::exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

// Headless counts as success, so the caller has to ask window_open to learn whether there is a
// window.
TEST_F(Window, HeadlessOpensNothing) {
  std::string error;
  EXPECT_TRUE(platform::open_window({true, 0}, &error));
  EXPECT_FALSE(platform::window_open());
}

// A plain TEST, because the fixture would select the offscreen driver and the window would open.
// With the driver and both display variables unset, the failure must come back in the error
// string, with nothing printed on stderr by any library.
TEST(WindowWithoutDisplay, QuietFallbackIsReportedInOneLine) {
  ::unsetenv("SDL_VIDEODRIVER");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::testing::internal::CaptureStderr();
  std::string error;
  const bool opened = platform::open_window({false, 0}, &error);
  const std::string noise = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, "no display: run with --headless --keys=FILE");
  EXPECT_EQ(noise, "");
}

}  // namespace
