#include "platform/window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "platform/png.h"
#include "support/screen.h"

namespace {

namespace fs = std::filesystem;

void push_key(SDL_Keycode sym) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  SDL_PushEvent(&e);
}

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  SDL_PushEvent(&e);
}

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
  if (w != 640 * s || h != 480 * s) return ::testing::AssertionFailure() << "window is " << w << "x" << h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (rgb[static_cast<std::size_t>(y) * w + x] != platform::kPalette[platform::pixel(x / s, y / s)])
        return ::testing::AssertionFailure() << "window pixel (" << x << ", " << y << ") is " << std::hex
                                             << rgb[static_cast<std::size_t>(y) * w + x];
  return ::testing::AssertionSuccess();
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::reset_clock(platform::ClockKind::Real);
    initgraph(nullptr, nullptr, nullptr);
  }
  void TearDown() override { platform::close_window(); }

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
  EXPECT_EQ(platform::present_count(), 1u);
  EXPECT_TRUE(window_shows_framebuffer());
}

TEST_F(Window, PresentsAChangedScreenWhileTheToolWaits) {
  open(1);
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
  push_key(SDLK_F11);
  push_text("\xc3\xa9");  // not ASCII: dropped
  EXPECT_EQ(read_all(), (std::vector<int>{0, 72, 'a', 13, 0, 59, 27, ' ', 8, 0, 83, 0, 133}));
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
  EXPECT_EQ(platform::key_pending(), 0);
  ::testing::internal::GetCapturedStderr();
  platform::IndexedImage image;
  std::string error;
  ASSERT_TRUE(platform::load_png((dir / "screen-001.png").string(), &image, &error)) << error;
  EXPECT_TRUE(screen::text_at(image, 8, 8, "F12", 15, 0));
  EXPECT_TRUE(fs::exists(dir / "screen-002.png"));
  fs::remove_all(dir);
}

TEST_F(Window, ClosingTheWindowEndsTheRun) {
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

TEST_F(Window, HeadlessOpensNothing) {
  std::string error;
  EXPECT_TRUE(platform::open_window({true, 0}, &error));
  EXPECT_FALSE(platform::window_open());
}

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
