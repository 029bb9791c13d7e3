// Stand-ins for the synthesizer and signal models that record what the bus
// did to them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/slave.h"

struct RecordingTuner final : sim::Tuner {
  uint8_t addr = 0xC2;
  bool absent = false;
  bool never_lock = false;
  uint8_t status_byte = 0x40;
  std::vector<uint8_t> received;
  std::vector<std::string> events;  // "begin w", "begin r", "end"

  bool responds(uint8_t a) const override { return !absent && a == addr; }
  void begin(bool read) override { events.push_back(read ? "begin r" : "begin w"); }
  bool write(uint8_t b) override {
    received.push_back(b);
    return true;
  }
  uint8_t read() override { return status_byte; }
  void end() override { events.push_back("end"); }
  double lo_hz() const override { return 0; }
  bool locked(uint64_t) const override { return !never_lock; }
  uint64_t programmed_at_us() const override { return 0; }
  void set_absent(bool a) override { absent = a; }
  void set_never_lock(bool n) override { never_lock = n; }
};

struct FakeSignal final : sim::SignalModel {
  struct Log {
    std::vector<uint64_t> refreshes;
    std::vector<uint64_t> restarts;
    bool carrier = true;
    int inport = -1;
    const sim::Tuner* tuner_seen = nullptr;
  };
  Log* log;  // outlives the model, which the module owns
  explicit FakeSignal(Log* l) : log(l) {}

  void refresh(uint64_t now_us, std::array<uint8_t, 0x3C>& regs, const sim::Tuner* tuner) override {
    log->refreshes.push_back(now_us);
    log->tuner_seen = tuner;
    // Counts the refreshes in VSTATUS so a read shows it was served after one.
    regs[0x1B] = static_cast<uint8_t>(log->refreshes.size());
  }
  void restart(uint64_t now_us) override { log->restarts.push_back(now_us); }
  void set_carrier(bool on) override { log->carrier = on; }
  void set_inport(int bit) override { log->inport = bit; }
};
