// SimBench: a simulated module on a fresh virtual clock, for any test that
// talks to the bus.
//
//   SimBench bench;                                  // no synthesizer, no signal model
//   SimBench bench({}, sim::make_sp5659());          // synthesizer behind the repeater
//   SimBench bench(opts, tuner, sim::make_signal(sim::default_transponders(), 1));
//
// The constructor restarts the virtual clock at 0 (calendar start kCalendarStart),
// installs the module as the port backend and collects the trace:
//   bench.trace()       lines as the --trace file has them ("1234 S d0+ 1f+ P")
//   bench.trace_text()  the same without the time stamps ("S d0+ 1f+ P")
//   bench.clear_trace()
//   bench.module()      the sim::Module (faults, register bytes, the tuner)
// The destructor removes the trace listener and the port backend.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/ports/port.h"
#include "platform/files/trace.h"
#include "sim/module.h"

struct SimBench {
  static constexpr long kCalendarStart = 1'700'000'000;

  explicit SimBench(sim::ModuleOptions options = {}, std::unique_ptr<sim::Tuner> tuner = nullptr,
                    std::unique_ptr<sim::SignalModel> signal = nullptr) {
    platform::reset_clock(platform::ClockKind::Virtual, kCalendarStart);
    lines().clear();
    platform::set_trace_listener(&collect);
    auto m = std::make_unique<sim::Module>(options, std::move(tuner), std::move(signal));
    module_ = m.get();
    platform::set_port_backend(std::move(m));
  }
  ~SimBench() {
    platform::set_trace_listener(nullptr);
    platform::set_port_backend(nullptr);
  }
  SimBench(const SimBench&) = delete;
  SimBench& operator=(const SimBench&) = delete;

  sim::Module& module() { return *module_; }
  const std::vector<std::string>& trace() const { return lines(); }
  std::vector<std::string> trace_text() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      const auto space = l.find(' ');
      out.push_back(space == std::string::npos ? l : l.substr(space + 1));
    }
    return out;
  }
  void clear_trace() { lines().clear(); }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }
  static void collect(uint64_t t_us, const std::string& text) {
    lines().push_back(std::to_string(t_us) + " " + text);
  }

  sim::Module* module_ = nullptr;
};
