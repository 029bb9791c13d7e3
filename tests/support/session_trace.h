// What the end-to-end tests of the real-port backends share: the screen
// places they look at, the key script that reaches the main screen and
// quits, and the trace read as transactions.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/screen.h"
#include "support/screen_run.h"

namespace session_trace {

// Diagnosis box line k at (155, 155 + 16k); information board row r at (554, 44 + 21r);
// the lock flag of the Status board at (554, 294).
inline int diag_y(int k) { return 155 + 16 * k; }
inline constexpr int kInfoX = kValueX;
inline constexpr int kLockY = 294;

// The diagnosis is done after about 4 s of its waits; the key at 5 s starts the tool.
inline constexpr char kToMain[] = "wait 5000\nshot diag.png\nkey Enter\nwait 1500\nshot main.png\n";
using ::kQuitNoSave;

// Everything before the first monitoring pass (its first read, of VSTATUS):
// diagnosis, register write and tuning, the same bytes whatever the clock.
inline std::vector<std::string> start_up(const std::vector<std::string>& ev) {
  return {ev.begin(), std::find(ev.begin(), ev.end(), "S d0+ 1b+ P")};
}

// A transaction with the bytes that carry measured values hidden: what a
// slave sent, and the demodulator's register images (the shadow holds what
// the monitoring read). Addresses, sub-addresses, the synthesizer's messages
// and every acknowledge stay.
inline std::string shape(const std::string& event) {
  std::istringstream in(event);
  std::string out, tok;
  int byte = 0, addr = 0;
  while (in >> tok) {
    if (!out.empty()) out += ' ';
    if (tok.size() != 3 || (tok[2] != '+' && tok[2] != '-')) {
      out += tok;
      if (tok == "S" || tok == "Sr") byte = 0;
      continue;
    }
    if (byte == 0) addr = std::stoi(tok.substr(0, 2), nullptr, 16);
    const bool measured = (addr & 1) ? byte > 0 : addr == 0xd0 && byte > 1;
    out += measured ? "xx" + tok.substr(2) : tok;
    ++byte;
  }
  return out;
}

// A register read that an adapter carries as one transfer (the sub-address,
// a repeated START, the read) written as the port lines carry it: two
// transfers, each with its STOP.
inline std::vector<std::string> as_on_the_lines(const std::vector<std::string>& ev) {
  std::vector<std::string> out;
  for (const auto& e : ev) {
    const auto sr = e.find(" Sr ");
    if (sr == std::string::npos) {
      out.push_back(e);
      continue;
    }
    out.push_back(e.substr(0, sr) + " P");
    out.push_back("S " + e.substr(sr + 4));
  }
  return out;
}

// From the first probe the demodulator answers after it fell silent, up to
// the first monitoring pass after that: the recovery's reprogramming.
inline std::vector<std::string> recovery(const std::vector<std::string>& ev) {
  const auto silent = std::find(ev.begin(), ev.end(), "S d0- P");
  const auto back = std::find(silent, ev.end(), "S d0+ P");
  const auto pass = std::find(back, ev.end(), "S d0+ 1b+ P");
  std::vector<std::string> out;
  for (auto it = back; it != pass; ++it) out.push_back(shape(*it));
  return out;
}

inline platform::IndexedImage shot(const TempDir& dir, const std::string& name) {
  return screen::load(dir.file(name));
}

// The diagnosis box of diag.png shows these lines from its top, and the main
// screen of main.png the start-up frequency, locked.
inline void expect_start_screens(const TempDir& dir, const std::vector<std::string>& diagnosis) {
  const auto diag = shot(dir, "diag.png");
  for (std::size_t k = 0; k < diagnosis.size(); ++k)
    EXPECT_TRUE(screen::text_at(diag, 155, diag_y(static_cast<int>(k)), diagnosis[k], 15, 1)) << "line " << k;
  const auto main = shot(dir, "main.png");
  EXPECT_TRUE(screen::text_at(main, kInfoX, 44, "1500.000", 15, 1));
  EXPECT_TRUE(screen::text_at(main, kInfoX, kLockY, "LOCK", 15, 1));
}

}  // namespace session_trace
