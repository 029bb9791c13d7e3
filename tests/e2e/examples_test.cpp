// The examples/ folder as the README uses it: its set-up, channel map and key
// script run together and show what the README says they show.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/screen/png.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/screen_run.h"

namespace {

namespace fs = std::filesystem;


platform::IndexedImage shot(const TempDir& dir, const std::string& name) { return screen::load(dir.file(name)); }

TEST(Examples, SessionStartsOnTheSetUpAndStepsThroughTheChannelMap) {
  TempDir dir;
  for (const char* name : {"default.cnf", "bench.map", "session.keys"})
    fs::copy_file(fs::path(DMT_SOURCE_DIR) / "examples" / name, dir.file(name));
  const RunResult r =
      run_dmt31k({"--headless", "--keys=session.keys", "--shots=" + dir.path, "--log=session.csv"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;

  // default.cnf tunes 2000.125 MHz, the 7/8 carrier, and names bench.map.
  const auto main = shot(dir, "main.png");
  EXPECT_TRUE(screen::text_at(main, kValueX, info_y(0), "2000.125", 15, 1));
  EXPECT_TRUE(screen::text_at(main, kValueX, info_y(3), "7/8", 15, 1));
  EXPECT_TRUE(screen::text_at(main, kValueX, stat_y(1), "LOCK", 15, 1)) << "frame sync";

  // Ch Up takes row 2 of bench.map: 1500.25 MHz, the 3/4 carrier.
  const auto up = shot(dir, "ch-up.png");
  EXPECT_TRUE(screen::text_at(up, kValueX, info_y(0), "1500.250", 15, 1));
  EXPECT_TRUE(screen::text_at(up, kValueX, info_y(3), "3/4", 15, 1));
  EXPECT_TRUE(screen::text_at(up, kValueX, stat_y(1), "LOCK", 15, 1));

  EXPECT_FALSE(fs::exists(dir.file("last.cnf"))) << "the script quits without keeping the set-up";
  // It ends through Quit, not by running out of keys: the log's last row is
  // the quit event, with no other setting changed on the way.
  const std::string log = slurp(dir.file("session.csv"));
  EXPECT_TRUE(log.ends_with(",quit,\n")) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  std::vector<std::string> events;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with(',') && line.size() > 1 && line[line.size() - 2] != ',') {
      const std::string cells = line.substr(0, line.size() - 1);
      events.push_back(cells.substr(cells.rfind(',') + 1));
    }
  EXPECT_EQ(events, (std::vector<std::string>{"tune 1500.250", "quit"})) << "only the event rows fill the event column";
}

}  // namespace
