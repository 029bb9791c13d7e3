// The built program on the default simulated module, headless: the boards
// show the reception, and an unplugged demodulator gives the caution line,
// which goes once it is back and every register has been written again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/screen/png.h"
#include "support/run_binary.h"
#include "support/screen.h"

namespace {

platform::IndexedImage shot(const TempDir& dir, const std::string& name) { return screen::load(dir.file(name)); }

// The value column of the boards: Information from y 44, Status from 294.
constexpr int value_x = 554;
int info_y(int cell) { return 44 + 21 * cell; }
int status_y(int cell) { return 294 + 21 * cell; }

bool any_of(const platform::IndexedImage& img, int x, int y, std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (screen::text_at(img, x, y, t, 15, 1)) return true;
  return false;
}

TEST(HeadlessRun, ReceptionOnTheBoardsAndRecoveryOfTheDemodulator) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 3000\nkey Enter\nwait 3000\nshot locked.png\n"
                                         "sim demod off\nwait 500\nkey Down\nwait 1000\nshot off.png\n"
                                         "sim demod on\nwait 1000\nshot on.png\n";
  const RunResult r = run_dmt31k({"--headless", "--keys=run.keys", "--shots=.", "--trace=trace.txt"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;

  const auto locked = shot(dir, "locked.png");
  EXPECT_TRUE(screen::text_at(locked, value_x, status_y(0), "LOCK", 15, 1));
  EXPECT_TRUE(screen::text_at(locked, value_x, status_y(1), "LOCK", 15, 1));
  EXPECT_TRUE(screen::text_at(locked, value_x, status_y(2), "FOUND", 15, 1));
  EXPECT_TRUE(screen::text_at(locked, value_x, info_y(3), "3/4", 15, 1));
  EXPECT_TRUE(any_of(locked, value_x, info_y(4), {"8.8", "8.9", "9.0", "9.1", "9.2"})) << "SNR near 9 dB";
  EXPECT_TRUE(any_of(locked, value_x, info_y(5), {"2.3e-03", "2.4e-03", "2.5e-03", "2.6e-03", "2.7e-03"}));

  const std::string caution = "Caution ! : Demod doesn't respond";
  EXPECT_FALSE(screen::find_text(locked, caution, 15, 0));
  EXPECT_TRUE(screen::text_at(shot(dir, "off.png"), 50, 36, caution, 15, 0));
  const auto on = shot(dir, "on.png");
  EXPECT_TRUE(screen::rect_is(on, 50, 36, 50 + 8 * static_cast<int>(caution.size()) - 1, 43, 0));
  EXPECT_TRUE(screen::text_at(on, value_x, status_y(1), "LOCK", 15, 1)) << "received again";

  // Reset pulses while it was gone; all registers written at start-up and again after.
  const std::string trace = slurp(dir.file("trace.txt"));
  EXPECT_NE(trace.find(" RST 1\n"), std::string::npos);
  int bulk = 0;  // "T S d0+ 01+" and 26 acknowledged register bytes, "P"
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    bulk += w.size() == 31 && w[1] == "S" && w[2] == "d0+" && w[3] == "01+" && w[30] == "P";
  }
  EXPECT_GE(bulk, 2);
}

}  // namespace
