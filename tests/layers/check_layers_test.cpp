// scripts/check-layers on small trees of its own: a clean one passes, and
// each kind of include that climbs a floor, planted alone, fails it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

struct Planted {
  const char* file;  // under the tree
  const char* text;
  int status;
  const char* says;  // a line of the script's output
};

// The temporary stream is closed at the end of its statement, so the file is complete before the
// script runs. Writing a name again replaces its text, which the circle test relies on.
void write(const TempDir& tree, const std::string& name, const std::string& text) {
  const std::filesystem::path path = tree.file(name);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Three floors, a sub-folder that floors.txt does not name (on its parent's
// floor) and one that it names (a floor of its own).
void clean_tree(const TempDir& tree) {
  // Each line after the comment is one floor, counted from 0, so low is 0, the two platform
  // folders share 1 and app is 2.
  write(tree, "floors.txt", "# lowest first\nlow\nplatform/screen platform/ports\napp\n");
  write(tree, "low/a.h", "#pragma once\n#include <vector>\n#include <SDL2/SDL.h>\n");
  write(tree, "low/a.cpp", "#include \"low/a.h\"\n");
  write(tree, "platform/screen/s.h", "#include \"low/a.h\"\n");
  // The relative include leads back to platform/screen/s.h, on the floor this folder takes from
  // its parent, so it must pass.
  write(tree, "platform/screen/fontgen/gen.cpp", "#include <zlib.h>\n#include \"platform/screen/s.h\"\n#include \"../s.h\"\n");
  write(tree, "platform/ports/p.h", "#include <low/a.h>\n");
  write(tree, "app/m.h", "#include \"platform/screen/s.h\"\n#include \"platform/ports/p.h\"\n");
  write(tree, "tests/t.cpp", "#include \"app/m.h\"\n");  // the tests are no floor's
}

RunResult check(const TempDir& tree) {
  return run_program("/bin/bash", {DMT_SOURCE_DIR "/scripts/check-layers", tree.path}, tree.path, 60);
}

TEST(CheckLayers, ACleanTreePasses) {
  const TempDir tree;
  clean_tree(tree);
  const RunResult r = check(tree);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "layers: every include runs down, no circle\n");
}

TEST(CheckLayers, EachClimbingIncludeFails) {
  // A folder takes the floor of its nearest named parent, so low/deep/er counts as low;
  // platform/usb has none, as platform itself is not listed. Two folders that share a floor may
  // not include each other, while files of one folder may, which the last row shows with status 0.
  const Planted cases[] = {
      {"platform/screen/fontgen/gen2.cpp", "#include \"app/m.h\"\n", 1,
       "up: platform/screen/fontgen/gen2.cpp includes app/m.h (platform/screen is floor 1, app floor 2)"},
      {"platform/screen/s.cpp", "#include <app/m.h>\n", 1,
       "up: platform/screen/s.cpp includes app/m.h (platform/screen is floor 1, app floor 2)"},
      {"platform/screen/fontgen/gen3.cpp", "#  include   \"../../../app/m.h\"\n", 1,
       "up: platform/screen/fontgen/gen3.cpp includes app/m.h (platform/screen is floor 1, app floor 2)"},
      {"platform/screen/t.cpp", "#include <platform/ports/p.h>\n", 1,
       "up: platform/screen/t.cpp includes platform/ports/p.h (platform/screen is floor 1, platform/ports floor 1)"},
      {"low/deep/er/x.cpp", "#include \"platform/ports/p.h\"\n", 1,
       "up: low/deep/er/x.cpp includes platform/ports/p.h (low is floor 0, platform/ports floor 1)"},
      {"platform/usb/u.cpp", "#include \"low/a.h\"\n", 1, "unplaced: folder platform/usb has no floor in floors.txt"},
      {"low/b.h", "#include \"low/a.h\"\n", 0, "layers: every include runs down, no circle"},
  };
  for (const Planted& c : cases) {
    const TempDir tree;
    clean_tree(tree);
    write(tree, c.file, c.text);
    const RunResult r = check(tree);
    EXPECT_EQ(r.status, c.status) << c.file << "\n" << r.out << r.err;
    // The added newline makes the match run to the end of a line, so a longer message does not
    // pass.
    EXPECT_NE(r.out.find(std::string(c.says) + "\n"), std::string::npos) << c.file << "\n" << r.out;
  }
}

TEST(CheckLayers, ACircleFails) {
  const TempDir tree;
  clean_tree(tree);
  write(tree, "low/a.cpp", "#include \"low/a.h\"\n#include \"low/b.h\"\n");
  write(tree, "low/b.cpp", "#include \"low/b.h\"\n#include \"low/a.h\"\n");
  // The two headers include each other inside one floor, so no include climbs and the circle alone
  // must give status 1.
  write(tree, "low/a.h", "#include \"low/b.h\"\n");
  write(tree, "low/b.h", "#include \"low/a.h\"\n");
  const RunResult r = check(tree);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Just the prefix is compared, so the order in which the circle's files are named is left open.
  EXPECT_NE(r.out.find("circle: "), std::string::npos) << r.out;
}

}  // namespace
