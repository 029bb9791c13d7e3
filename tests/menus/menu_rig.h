// A bench for the menu handlers: the simulated module on the virtual clock,
// the tool's settings and register defaults, the boards drawn, and the keys
// a test offers in stages.
//
//   MenuRig rig;                       // SP5659 behind the repeater
//   rig.keys(right + "abc" + enter);   // offered at once
//   rig.then([&] { ...checks... }, "n");  // when the handler has read every
//                                      // key: check the screen, offer more
//   EXPECT_EQ(fsv_if(228, 133, 0), -1);
//
// A handler that asks for a key after the last stage ends with OutOfKeys, so
// a test can also show that a handler keeps waiting. Screens that stood
// still for half a second of clock time (the notes shown during a delay)
// are kept in rig.still_screens().
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/png.h"
#include "sim/slave.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "support/screen.h"
#include "support/sim_bench.h"
#include "support/temp_dir.h"
#include "tuner/paths.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace keys {
inline const std::string enter = "\r";
inline const std::string esc = "\x1b";
inline const std::string space = " ";
inline const std::string up = std::string("\0H", 2);
inline const std::string down = std::string("\0P", 2);
inline const std::string left = std::string("\0K", 2);
inline const std::string right = std::string("\0M", 2);
}  // namespace keys

struct OutOfKeys : std::runtime_error {
  OutOfKeys() : std::runtime_error("the handler asked for a key after the last one offered") {}
};

enum class Synth { sp5659, sp5055 };

// Keeps a copy of every screen that stayed unchanged for 500 ms of clock time.
class StillScreens : public platform::KeySource {
 public:
  void poll() override {
    const uint64_t gen = platform::frame_generation();
    if (gen != seen_gen_) {
      seen_gen_ = gen;
      since_ = platform::now_us();
      kept_ = false;
    } else if (!kept_ && platform::now_us() >= since_ + kStill) {
      const uint8_t* fb = platform::framebuffer();
      platform::IndexedImage img;
      img.width = platform::kScreenWidth;
      img.height = platform::kScreenHeight;
      img.pixels.assign(fb, fb + img.width * img.height);
      screens_.push_back(std::move(img));
      kept_ = true;
    }
  }
  uint64_t next_due_us() const override { return kept_ ? platform::kNever : since_ + kStill; }
  const std::vector<platform::IndexedImage>& screens() const { return screens_; }

 private:
  static constexpr uint64_t kStill = 500'000;
  uint64_t seen_gen_ = ~uint64_t{0};
  uint64_t since_ = 0;
  bool kept_ = true;
  std::vector<platform::IndexedImage> screens_;
};

inline std::unique_ptr<sim::Tuner> make_synth(Synth s) {
  return s == Synth::sp5055 ? sim::make_sp5055() : sim::make_sp5659();
}

inline sim::ModuleOptions module_options(Synth s) {
  sim::ModuleOptions o;
  o.tuner_through = s == Synth::sp5659;
  return o;
}

class MenuRig {
 public:
  // signal: the carriers on the simulated input (default none).
  explicit MenuRig(Synth synth = Synth::sp5659, std::unique_ptr<sim::SignalModel> signal = nullptr)
      : bench_(module_options(synth), make_synth(synth), std::move(signal)) {
    gval_init();
    setharderr();
    demod_adr = 0xD0;
    demod_xtal = 4000000;
    symb_rate = 21096000;
    start_up_rxf = 1500000000;
    pll_type = synth == Synth::sp5055 ? 0 : 1;
    iic_mode = synth == Synth::sp5055 ? 0 : 1;
    pll5659.set_u_send(s0299_5659_send);
    pll5659.set_u_rd(s0299_5659_rd);
    port_ini();

    initgraph(nullptr, nullptr, "");
    cleardevice();
    reg_default();
    wr_all();
    board_setting();

    platform::set_starved_handler([this] { next_stage(); });
    platform::attach_key_source(&still_);
    bench_.clear_trace();
  }
  ~MenuRig() {
    platform::detach_key_source(&still_);
    platform::set_starved_handler(nullptr);
  }

  void keys(const std::string& bytes) { platform::push_keys_for_test(bytes); }
  // When the keys offered so far are used up: run check, then offer bytes.
  void then(std::function<void()> check, const std::string& bytes = "") {
    stages_.push_back({std::move(check), bytes});
  }

  SimBench& bench() { return bench_; }
  sim::Module& module() { return bench_.module(); }
  const std::vector<platform::IndexedImage>& still_screens() const { return still_.screens(); }

  // Trace lines (without time) that contain text.
  std::vector<std::string> trace_with(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& l : bench_.trace_text())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

  // A screen kept during a delay that shows text at (x, y), c over f.
  ::testing::AssertionResult shown_during_delay(int x, int y, const std::string& text, int c, int f) const {
    for (const auto& s : still_.screens())
      if (screen::text_at(s, x, y, text, c, f)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no screen kept during a delay shows \"" << text << "\" at (" << x
                                         << ", " << y << ") among " << still_.screens().size();
  }

  // Saves the screen as NAME.png when DMT_MENU_SHOTS names a folder.
  static void save_shot(const std::string& name) {
    if (const char* d = std::getenv("DMT_MENU_SHOTS")) {
      std::string error;
      platform::save_png(std::string(d) + "/" + name + ".png", &error);
    }
  }

 private:
  struct Stage {
    std::function<void()> check;
    std::string bytes;
  };
  void next_stage() {
    if (stages_.empty()) throw OutOfKeys();
    Stage s = std::move(stages_.front());
    stages_.pop_front();
    s.check();
    platform::push_keys_for_test(s.bytes);
    if (s.bytes.empty()) throw OutOfKeys();
  }

  SimBench bench_;
  StillScreens still_;
  std::deque<Stage> stages_;
  // Each test in a folder of its own: the file menus work on the current one.
  TempDir dir_{TempDir::Enter};
};

// The events the bench tells whoever records the run, while it lives.
class EventCatcher final : public data_out::Listener {
 public:
  EventCatcher() { data_out::listen(this); }
  ~EventCatcher() override { data_out::unlisten(this); }
  EventCatcher(const EventCatcher&) = delete;
  EventCatcher& operator=(const EventCatcher&) = delete;
  void event(double, std::string_view text) override { caught_.emplace_back(text); }
  const std::vector<std::string>& events() const { return caught_; }

 private:
  std::vector<std::string> caught_;
};

inline void write_text_file(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

inline std::string read_text_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
