// The example plans as the runner reads them: every item accepted, with the
// options its mode is given, and the files they name there to be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/qualify.h"
#include "merit/channel.h"

namespace {

namespace fs = std::filesystem;

// Binary mode hands over the bytes as they are on disk, with no line-end translation. A file that
// cannot be opened reads as empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the first argument of the form --key=value. The 3 counts the two hyphens and the
// equals sign: for "channel" the value starts at 10. Matching the equals sign too keeps "channel"
// from finding --channel-commands.
std::string value_of(const app::QualifyItem& item, const std::string& key) {
  for (const std::string& a : item.args)
    if (a.starts_with("--" + key + "=")) return a.substr(key.size() + 3);
  // An absent option and one with an empty value look the same to the caller.
  return "";
}

TEST(ExamplePlans, TheFullPlanForARealModuleIsReadWhole) {
  const fs::path top = DMT_SOURCE_DIR;
  const std::string text = slurp(top / "examples" / "full.toml");
  std::string error;
  const auto plan = app::read_plan("examples/full.toml", text, error);
  ASSERT_TRUE(plan) << error;
  EXPECT_EQ(plan->title, "full");
  std::vector<std::string> kinds;
  for (const auto& item : plan->items) kinds.push_back(item.kind);
  // The order counts as well as the kinds, and lock_stats is expected twice.
  EXPECT_EQ(kinds, (std::vector<std::string>{"threshold", "ber_curve", "lock_stats", "lock_stats", "capture",
                                             "symbol_rate_range", "level_sweep", "soak", "blindscan", "registers"}));
  for (const auto& item : plan->items) {
    SCOPED_TRACE(item.name);
    EXPECT_FALSE(item.limits.empty());
    // Whatever changes the signal does it through the external generator.
    if (item.kind == "threshold" || item.kind == "ber_curve" || item.kind == "symbol_rate_range" ||
        item.kind == "level_sweep") {
      EXPECT_TRUE(value_of(item, "channel").starts_with("tcp:")) << testing::PrintToString(item.args);
      const std::string commands = value_of(item, "channel-commands");
      ASSERT_FALSE(commands.empty());
      merit::Templates t;
      std::string why;
      // The path is joined to the top of the source tree, not to the directory of the plan, so the
      // plan has to name its files from there.
      ASSERT_TRUE(merit::parse_templates(slurp(top / commands), commands, &t, &why)) << why;
      EXPECT_FALSE(t.cn.empty());
      EXPECT_FALSE(t.sr.empty());
      EXPECT_FALSE(t.level.empty());
    }
    // If the option is absent, the path is the source directory itself, which is not a regular
    // file, so the check fails.
    if (item.kind == "registers") EXPECT_TRUE(fs::is_regular_file(top / value_of(item, "compare")));
  }
}

TEST(ExamplePlans, TheQuickPlanHasAnItemOfEveryKindButTheRegisters) {
  std::string error;
  const auto plan = app::read_plan("quick.toml", slurp(fs::path(DMT_SOURCE_DIR) / "examples" / "quick.toml"), error);
  ASSERT_TRUE(plan) << error;
  std::vector<std::string> kinds;
  for (const auto& item : plan->items) kinds.push_back(item.kind);
  // An exact list, so adding, removing or moving an item in the plan means changing it here.
  EXPECT_EQ(kinds, (std::vector<std::string>{"threshold", "lock_stats", "soak", "blindscan", "ber_curve", "capture",
                                             "symbol_rate_range", "level_sweep"}));
}

}  // namespace
