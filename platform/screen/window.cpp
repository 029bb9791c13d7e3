/*
 * Shows the framebuffer in an SDL window and turns window events into keys and clicks. open_window
 * creates the window, presents once and attaches it as a key source. From then on poll and idle do
 * the work: they handle events, then present if the framebuffer changed or the window needs a
 * redraw, at most once per kFrameMs. One static pointer holds the window for the free functions at
 * the end, and close_window detaches it before destroying it.
 */
#include "platform/screen/window.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/runtime/clock.h"
#include "platform/screen/font.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/png.h"
#include "platform/runtime/run.h"
#include "platform/screen/sdl_library.h"
#include "platform/screen/speaker.h"
#include "platform/screen/stderr_quiet.h"

namespace platform {
namespace {

constexpr uint64_t kFrameMs = 17;      // at most 60 presents a second
constexpr uint32_t kIdleSliceMs = 100;  // longest sleep before looking again
constexpr int kTitleBarAllowance = 48;
constexpr char kNoDisplay[] = "no display: run with --headless --keys=FILE";
constexpr uint64_t kNoteMs = 2500;  // how long F12's note stays on the window

// PC scan code of a non-character key; 0 when the key is not one.
uint8_t extended_scan(const SDL_Keysym& k) {
  // F12 never gets here, since key() takes it first. F11 has its own case because the sum below
  // covers F1 to F10 only.
  switch (k.sym) {
    case SDLK_UP: return scan::kUp;
    case SDLK_DOWN: return scan::kDown;
    case SDLK_LEFT: return scan::kLeft;
    case SDLK_RIGHT: return scan::kRight;
    case SDLK_HOME: return scan::kHome;
    case SDLK_END: return scan::kEnd;
    case SDLK_PAGEUP: return scan::kPgUp;
    case SDLK_PAGEDOWN: return scan::kPgDn;
    case SDLK_INSERT: return scan::kIns;
    case SDLK_DELETE: return scan::kDel;
    case SDLK_F11: return scan::kF11;
    default: break;
  }
  if (k.sym >= SDLK_F1 && k.sym <= SDLK_F10) return static_cast<uint8_t>(scan::kF1 + (k.sym - SDLK_F1));
  // With Num Lock on, the keypad digits yield 0 here and arrive as text events instead.
  if (!(k.mod & KMOD_NUM)) {  // keypad without Num Lock: the cursor keys printed on it
    switch (k.sym) {
      case SDLK_KP_8: return scan::kUp;
      case SDLK_KP_2: return scan::kDown;
      case SDLK_KP_4: return scan::kLeft;
      case SDLK_KP_6: return scan::kRight;
      case SDLK_KP_7: return scan::kHome;
      case SDLK_KP_1: return scan::kEnd;
      case SDLK_KP_9: return scan::kPgUp;
      case SDLK_KP_3: return scan::kPgDn;
      case SDLK_KP_0: return scan::kIns;
      case SDLK_KP_PERIOD: return scan::kDel;
      default: break;
    }
  }
  return 0;
}

// Character code of a control key that gives no text event.
int control_code(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    default: return -1;
  }
}

// Owns the window, renderer and texture; the SDL table is only referenced and has to outlive the
// object.
class Window final : public KeySource {
 public:
  Window(const SdlLibrary& sdl, SDL_Window* w, SDL_Renderer* r, SDL_Texture* t, int scale)
      : sdl_(sdl), window_(w), renderer_(r), texture_(t), scale_(scale) {}

  // Reverse order of creation: the texture belongs to the renderer and the renderer to the window.
  // The video subsystem must still be up.
  ~Window() override {
    sdl_.DestroyTexture(texture_);
    sdl_.DestroyRenderer(renderer_);
    sdl_.DestroyWindow(window_);
  }

  // Events go first, so a redraw they ask for can go out in the same call.
  void poll() override {
    pump();
    present_if_due();
  }

  bool interactive() const override { return true; }

  // Sleeps for one slice at most and wakes early on an event, so it may return before until_us.
  void idle(uint64_t until_us) override {
    uint32_t timeout = kIdleSliceMs;
    if (until_us != kNever) {
      if (clock_kind() == ClockKind::Virtual) {
        timeout = 0;  // the clock jumps; just look at the events
      } else {
        const uint64_t now = now_us();
        // Rounded up: 1500 us left gives 2 ms. Rounding down would make the last part of a
        // millisecond a busy loop of zero timeouts.
        const uint64_t left_ms = until_us > now ? (until_us - now + 999) / 1000 : 0;
        timeout = static_cast<uint32_t>(std::min<uint64_t>(left_ms, timeout));
      }
    }
    // A frame held back by the rate limit shortens the sleep: 5 ms after the last present the wait
    // is at most 12 ms.
    if (frame_generation() != shown_generation_ || expose_) {
      const uint64_t since = sdl_.GetTicks64() - last_present_ms_;
      timeout = std::min<uint32_t>(timeout, since >= kFrameMs ? 0 : static_cast<uint32_t>(kFrameMs - since));
    }
    SDL_Event e;
    // The wait takes the event off the queue, so it has to be handled here; poll() then drains the
    // rest.
    if (timeout > 0 && sdl_.WaitEventTimeout(&e, static_cast<int>(timeout))) handle(e);
    poll();
  }

  // The whole factor the picture is shown at now (the window may have been resized).
  int scale() const {
    int w = 0, h = 0;
    if (sdl_.GetRendererOutputSize(renderer_, &w, &h) != 0) return scale_;
    return std::max(1, std::min(w / kScreenWidth, h / kScreenHeight));
  }

  // Where the picture stands in the window: the largest whole factor that
  // fits, centred (the rest is the black border).
  SDL_Rect picture_rect() const {
    int w = 0, h = 0;
    if (sdl_.GetRendererOutputSize(renderer_, &w, &h) != 0) w = kScreenWidth * scale_, h = kScreenHeight * scale_;
    // An output of 1500 x 1000 gives factor 2, a picture of 1280 x 960 at (110, 20). The lower
    // bound of 1 keeps click() from dividing by zero.
    const int s = std::max(1, std::min(w / kScreenWidth, h / kScreenHeight));
    return {(w - kScreenWidth * s) / 2, (h - kScreenHeight * s) / 2, kScreenWidth * s, kScreenHeight * s};
  }
  uint64_t presents() const { return presents_; }
  const SdlLibrary& sdl() const { return sdl_; }

  void present() {
    const uint8_t* fb = framebuffer();
    void* pixels = nullptr;
    int pitch = 0;
    if (sdl_.LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      for (int y = 0; y < kScreenHeight; ++y) {
        // The pitch is in bytes and may be larger than the visible row, so rows are found through
        // it and not through the width.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
        // The mask keeps the index within the 16 palette entries; the top byte makes the pixel
        // opaque.
        for (int x = 0; x < kScreenWidth; ++x) row[x] = 0xFF000000u | kPalette[fb[y * kScreenWidth + x] & 15];
      }
      // After the picture is copied, which would cover the note, and before the texture is
      // unlocked.
      if (note_until_ms_ != 0) draw_note(static_cast<uint8_t*>(pixels), pitch);
      sdl_.UnlockTexture(texture_);
    }
    sdl_.SetRenderDrawColor(renderer_, 0, 0, 0, 255);  // the borders of a window larger than the picture
    sdl_.RenderClear(renderer_);
    const SDL_Rect at = picture_rect();
    sdl_.RenderCopy(renderer_, texture_, nullptr, &at);
    sdl_.RenderPresent(renderer_);
    // Recorded even if the texture could not be locked, so a failure is not retried until
    // something changes again.
    shown_generation_ = frame_generation();
    last_present_ms_ = sdl_.GetTicks64();
    expose_ = false;
    ++presents_;
  }

  // Reads the whole output with its borders and note, in window pixels and not screen pixels. The
  // results are set only on success.
  bool read_pixels(std::vector<uint32_t>* rgb, int* width, int* height) {
    int w = 0, h = 0;
    if (sdl_.GetRendererOutputSize(renderer_, &w, &h) != 0) return false;
    std::vector<uint32_t> argb(static_cast<std::size_t>(w) * h);
    if (sdl_.RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, argb.data(), w * 4) != 0) return false;
    // Drops the alpha byte, leaving 0xRRGGBB as in kPalette.
    for (auto& p : argb) p &= 0xFFFFFF;
    *rgb = std::move(argb);
    *width = w;
    *height = h;
    return true;
  }

 private:
  void pump() {
    SDL_Event e;
    while (sdl_.PollEvent(&e)) handle(e);
  }

  void present_if_due() {
    if (note_until_ms_ != 0 && sdl_.GetTicks64() >= note_until_ms_) {
      note_until_ms_ = 0;  // the note goes away by itself
      // The note is not part of the framebuffer, so its generation does not change; without this
      // the note would stay on the window.
      expose_ = true;
    }
    if (frame_generation() == shown_generation_ && !expose_) return;
    // Too early: the generation and expose_ are left alone, so the change stays pending for a
    // later poll.
    if (sdl_.GetTicks64() - last_present_ms_ < kFrameMs) return;
    present();
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        end_run(0);
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) end_run(0);
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          expose_ = true;
        break;
      case SDL_KEYDOWN: key(e.key.keysym); break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) click(e.button.x, e.button.y);
        break;
      case SDL_TEXTINPUT:
        // The text is UTF-8; bytes outside printable ASCII are dropped, so an accented letter
        // offers no key.
        for (const char* p = e.text.text; *p; ++p)
          if (*p >= 0x20 && *p <= 0x7E) offer_key(static_cast<uint8_t>(*p), this);
        break;
      default: break;
    }
  }

  // A window position as a screen position; a click on the black borders
  // lies outside the picture and is no click.
  void click(int wx, int wy) {
    const SDL_Rect at = picture_rect();
    // The factor comes from the rectangle used for drawing, so clicks match the picture. With
    // factor 2 and the picture at (110, 20), window position (310, 220) is screen position (100,
    // 100).
    const int s = at.w / kScreenWidth;
    if (wx < at.x || wy < at.y || wx >= at.x + at.w || wy >= at.y + at.h) return;
    offer_click((wx - at.x) / s, (wy - at.y) / s, this);
  }

  void key(const SDL_Keysym& k) {
    if (k.sym == SDLK_F12) {
      if (const std::string saved = save_numbered_shot(); !saved.empty()) {
        note_ = "saved " + saved;
        note_until_ms_ = sdl_.GetTicks64() + kNoteMs;
        expose_ = true;
      }
      return;
    }
    if (const uint8_t code = extended_scan(k)) {
      // The 0 goes first: it marks the next byte as a scan code and not a character.
      offer_key(0, this);
      offer_key(code, this);
      return;
    }
    if (const int c = control_code(k.sym); c >= 0) offer_key(static_cast<uint8_t>(c), this);
    // Printable characters arrive as text events.
  }

  // F12's note, drawn over the picture in the window only (the framebuffer
  // and so the screenshot itself stay as the tool drew them): white on dark
  // grey at the bottom right.
  void draw_note(uint8_t* pixels, int pitch) const {
    // The box leaves 4 pixels beside the text and 3 above and below it. Nothing is clipped, so the
    // note must fit the screen width; "saved screen-001.png" is 20 characters.
    const int w = static_cast<int>(note_.size()) * kGlyphWidth + 8, h = kGlyphHeight + 6;
    const int x0 = kScreenWidth - w - 4, y0 = kScreenHeight - h - 4;
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(pixels + (y0 + y) * pitch);
      for (int x = 0; x < w; ++x) row[x0 + x] = 0xFF000000u | kPalette[8];
    }
    for (std::size_t i = 0; i < note_.size(); ++i) {
      const uint8_t* glyph = font_glyph(static_cast<unsigned char>(note_[i]));
      if (!glyph) continue;
      for (int gy = 0; gy < kGlyphHeight; ++gy) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + (y0 + 3 + gy) * pitch);
        // The top bit of a glyph row is its leftmost pixel.
        for (int gx = 0; gx < kGlyphWidth; ++gx)
          if (glyph[gy] & (0x80 >> gx)) row[x0 + 4 + static_cast<int>(i) * kGlyphWidth + gx] = 0xFF000000u | kPalette[15];
      }
    }
  }

  const SdlLibrary& sdl_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  // The factor at creation, used when the output size cannot be read.
  int scale_;
  // Starts at the highest value so that the first frame counts as not shown yet.
  uint64_t shown_generation_ = ~uint64_t{0};
  // In SDL ticks, not the run's clock, which may be virtual and jump.
  uint64_t last_present_ms_ = 0;
  uint64_t presents_ = 0;
  bool expose_ = true;
  std::string note_;
  uint64_t note_until_ms_ = 0;  // 0: no note shown
};

std::unique_ptr<Window>& the_window() {
  static std::unique_ptr<Window> w;
  return w;
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The largest whole factor that fits the first display: 1920 x 1080 usable gives min(3, 1032 /
// 480) = 2. It is 1 when the size is unknown or too small.
int fitting_scale(const SdlLibrary& sdl) {
  SDL_Rect usable{};
  if (sdl.GetDisplayUsableBounds(0, &usable) != 0) return 1;
  const int s = std::min(usable.w / kScreenWidth, (usable.h - kTitleBarAllowance) / kScreenHeight);
  return std::max(s, 1);
}

}  // namespace

// Succeeds without doing anything in a headless run or when a window is open; the options of a
// second call are ignored.
bool open_window(const WindowOptions& options, std::string* error) {
  if (options.headless) return true;
  if (the_window()) return true;
  std::string missing;
  const SdlLibrary* loaded = sdl_library(&missing);
  if (!loaded) return fail(error, "cannot open a window: " + missing);
  const SdlLibrary& sdl = *loaded;
  const char* requested = std::getenv("SDL_VIDEODRIVER");
  const bool chosen = requested && *requested;
  sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are platform/signals' own
  if (with_stderr_quiet([&sdl] { return sdl.InitSubSystem(SDL_INIT_VIDEO); }) != 0)
    return fail(error, chosen ? std::string("cannot open a window: ") + sdl.GetError() : kNoDisplay);
  const char* driver = sdl.GetCurrentVideoDriver();
  // These drivers show nothing to a person, so they count as no display unless the environment
  // asked for a driver.
  const bool offscreen = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (!chosen && offscreen) {
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return fail(error, kNoDisplay);
  }
  // A 640x480 16-colour screen needs no GPU: drawing and presenting in
  // software keeps a windowed run small (a GL context pulls in a whole
  // driver stack, over 90 MB with a software GL). SDL_RENDER_DRIVER and
  // SDL_FRAMEBUFFER_ACCELERATION in the environment still override this.
  sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  sdl.SetHint(SDL_HINT_RENDER_DRIVER, "software");
  const int scale = options.scale > 0 ? options.scale : fitting_scale(sdl);
  // Resizable: present() keeps the picture at a whole factor, centred, with
  // black borders around it.
  SDL_Window* w = sdl.CreateWindow("dmt31k", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth * scale,
                                   kScreenHeight * scale, SDL_WINDOW_RESIZABLE);
  if (!w) {
    // Copied before the cleanup, whose SDL calls may change the error text.
    const std::string why = sdl.GetError();
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return fail(error, "cannot open a window: " + why);
  }
  SDL_Renderer* r = sdl.CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
  // Second try without flags, which lets SDL pick whatever renderer it has.
  if (!r) r = sdl.CreateRenderer(w, -1, 0);
  SDL_Texture* t = r ? sdl.CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                         kScreenHeight)
                     : nullptr;
  // Also reached when there is no renderer, so one branch cleans up after both failures.
  if (!t) {
    const std::string why = sdl.GetError();
    if (r) sdl.DestroyRenderer(r);
    sdl.DestroyWindow(w);
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return fail(error, "cannot draw in the window: " + why);
  }
  sdl.SetWindowMinimumSize(w, kScreenWidth, kScreenHeight);
  // Printable characters come only as text events, which this turns on.
  sdl.StartTextInput();
  the_window() = std::make_unique<Window>(sdl, w, r, t, scale);
  the_window()->present();
  // The source is attached as a raw pointer, so close_window must detach it before the window
  // goes.
  attach_key_source(the_window().get());
  enable_speaker_audio(true);
  at_end_of_run(close_window);
  return true;
}

void close_window() {
  auto& w = the_window();
  if (!w) return;
  // Taken before the reset; it refers to the static table and not to the window, so it stays
  // valid.
  const SdlLibrary& sdl = w->sdl();
  detach_key_source(w.get());
  enable_speaker_audio(false);
  w.reset();
  sdl.QuitSubSystem(SDL_INIT_VIDEO);
  // Audio may still be open, and a full quit would shut it down as well.
  if (sdl.WasInit(SDL_INIT_EVERYTHING) == 0) sdl.Quit();
}

bool window_open() { return the_window() != nullptr; }

int window_scale() { return the_window() ? the_window()->scale() : 0; }

uint64_t present_count() { return the_window() ? the_window()->presents() : 0; }

bool read_window_pixels(std::vector<uint32_t>* rgb, int* width, int* height) {
  return the_window() && the_window()->read_pixels(rgb, width, height);
}

}  // namespace platform
