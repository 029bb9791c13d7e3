// A headless session on a key script at full bus speed, as the screen tests
// run it, and the places on the main screen they read.
#pragma once
#include <fstream>
#include <string>

#include "support/run_binary.h"
#include "support/screen.h"

// The boards' value column: Information row r, Status row r.
inline constexpr int kValueX = 554;
inline int info_y(int row) { return 44 + 21 * row; }
inline int stat_y(int row) { return 294 + 21 * row; }

// Without the calibration (i0) the diagnosis is done within 6 s; the key
// starts the tool. Quit leaves without saving the set-up.
inline constexpr char kToMenuFullSpeed[] = "wait 6000\nkey Enter\nwait 500\n";
inline constexpr char kQuitNoSave[] = "key Up\nkey Enter\nkey Enter\nwait 100\nkey n\n";

struct ScreenRun {
  TempDir dir;
  RunResult result;
  std::string log;  // run.csv
  void start(const std::string& script) {
    std::ofstream(dir.file("run.keys")) << script;
    result = run_dmt31k({"i0", "--headless", "--keys=run.keys", "--log=run.csv"}, dir.path);
    log = slurp(dir.file("run.csv"));
  }
  platform::IndexedImage shot(const std::string& name) const { return screen::load(dir.file(name)); }
  // How many event rows of this text the log has.
  int events(const std::string& text) const {
    int n = 0;
    for (std::size_t at = log.find("," + text + ",\n"); at != std::string::npos; at = log.find("," + text + ",\n", at + 1))
      ++n;
    return n;
  }
};
