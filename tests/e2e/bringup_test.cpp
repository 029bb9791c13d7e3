// --bringup=FILE.tar.gz on the simulated module, an emulated parallel port
// and two adapter profiles (one with the tuner gone, one with its bus held
// low), on the virtual clock: the summary printed, the status, and what the
// archive holds, unpacked by tar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/emulated.h"
#include "support/run_binary.h"

namespace {

// One run: args go after the options common to all rows, settings shape the emulated adapter, and
// the rest is what must come out. In the rows below, status is 1 exactly where a summary line
// begins with FAIL.
struct Case {
  const char* what;
  std::vector<std::string> args;
  EmuSettings settings;
  int status;
  std::vector<std::string> summary;  // the README's lines, each to begin so
  std::vector<std::string> files;    // in the archive besides README.txt and system.txt
};

// Looks under bringup/, which is there only once the archive has been unpacked, so call it after
// tar has run. A file that cannot be opened for reading counts as absent.
bool has_file(const TempDir& dir, const std::string& name) { return std::ifstream(dir.file("bringup/" + name)).good(); }

TEST(Bringup, TheArchiveHoldsEachStepAndTheSummarySaysWhatFailed) {
  const std::vector<std::string> module_steps{"bus.txt",  "scan.txt",        "dump.txt",  "calibration.txt",
                                              "monitoring.json", "trace.txt", "compare.txt", "defaults.cnf"};
  // Works on a copy, so module_steps stays as it is for the rows that use it unchanged.
  auto with = [&](std::vector<std::string> more) {
    auto all = module_steps;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"simulated module",
       {},
       {},
       0,
       {"dmt31k bring-up report, port sim", "PASS  bus          LPT1 0x378: bus lines pass",
        "PASS  scan         demodulator at 0xd0, tuner found", "PASS  dump", "PASS  calibration  bus delay",
        "PASS  monitoring   locked, no faults in 10 s", "INFO  compare", "INFO  system", "result: everything passed"},
       with({"wire.vcd"})},
      {"emulated parallel port",
       {"--port=/dev/parport0"},
       {},
       0,
       {"dmt31k bring-up report, port /dev/parport0", "PASS  bus          LPT1 0x378: bus lines pass", "PASS  scan",
        "PASS  dump", "PASS  calibration", "PASS  monitoring", "INFO  compare", "INFO  system",
        "result: everything passed"},
       module_steps},
      {"CP2112 without its tuner",
       {"--port=i2c:0"},
       {{"DMT_EMU_I2C_KIND", "cp2112"}, {"DMT_EMU_AT", "0:tuner off"}},
       1,
       {"dmt31k bring-up report, port i2c:0", "PASS  bus          i2c-0: CP2112 SMBus Bridge on hidraw0",
        "FAIL  scan         demodulator at 0xd0, no tuner answers", "PASS  dump",
        "PASS  calibration  the adapter clocks the bus", "FAIL  monitoring", "INFO  compare", "INFO  system",
        "result: the module or the bus failed"},
       module_steps},
      {"Raspberry Pi with its bus held low",
       {"--port=i2c:0"},
       {{"DMT_EMU_I2C_KIND", "bcm2835"}, {"DMT_EMU_AT", "0:bus scl-low"}},
       1,
       {"dmt31k bring-up report, port i2c:0", "FAIL  bus          i2c-0: bcm2835 (i2c@7e804000)", "SKIP  scan",
        "SKIP  dump", "SKIP  calibration", "SKIP  monitoring", "SKIP  compare", "INFO  system",
        "result: the module or the bus failed"},
       {"bus.txt"}},
  };
  // Zero-filled and passed one byte short, so a name cut to fit still ends in a null. If the call
  // fails the string stays empty, and find() reports an empty string at 0, so the host name check
  // below fails instead of passing unseen.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row, so a file unpacked for an earlier row cannot satisfy a later
    // one.
    TempDir dir;
    std::vector<std::string> args{"--bringup=report.tar.gz", "--clock=virtual"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_emulated(args, dir.path, c.settings, 120);
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto untar = run_program("/usr/bin/tar", {"xzf", "report.tar.gz"}, dir.path, 30);
    // Everything below reads unpacked files, so a failed tar ends the whole test, remaining rows
    // included.
    ASSERT_EQ(untar.status, 0) << untar.err;
    const std::string readme = slurp(dir.file("bringup/README.txt"));
    EXPECT_EQ(r.out, readme) << "the summary is printed as the archive has it";
    const auto lines = lines_of(readme);
    // Must stop here on a mismatch: the loop below counts by lines but also indexes c.summary, so
    // a tenth line against nine expected would read past its end.
    ASSERT_EQ(lines.size(), c.summary.size()) << readme;
    // Only the beginning is compared: "PASS  dump" accepts whatever detail follows it.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.summary[i])) << lines[i];
    for (const auto& f : c.files) EXPECT_TRUE(has_file(dir, f)) << f;
    // Checked both ways, present in the first row and absent from the others. The row is picked by
    // its text, so renaming it means changing this line too.
    EXPECT_EQ(has_file(dir, "wire.vcd"), std::string(c.what) == "simulated module") << "the VCD is the sim's alone";
    // The failing rows have no lock to show, and the one with the bus held low skips these steps.
    if (c.status == 0) {
      EXPECT_NE(slurp(dir.file("bringup/dump.txt")).find("00: a1"), std::string::npos);
      EXPECT_NE(slurp(dir.file("bringup/monitoring.json")).find("\"locked\": true"), std::string::npos);
      EXPECT_NE(slurp(dir.file("bringup/trace.txt")).find(" S d0+ 1b+"), std::string::npos) << "the monitoring's reads";
    }
    const std::string facts = slurp(dir.file("bringup/system.txt"));
    EXPECT_TRUE(facts.starts_with("kernel: Linux ")) << facts;
    EXPECT_NE(facts.find("the user's groups: "), std::string::npos);
    EXPECT_NE(facts.find("/sys/bus/i2c adapters: "), std::string::npos);
    EXPECT_EQ(facts.find(host), std::string::npos) << "no host name";
    // The first row has no arguments, so emptiness is tested before args[0] is read. Both i2c rows
    // come here, so bus.txt must hold the adapter's details even when the bus step failed.
    if (!c.args.empty() && c.args[0] == "--port=i2c:0") {
      const std::string bus = slurp(dir.file("bringup/bus.txt"));
      EXPECT_NE(bus.find("I2C_FUNCS 0x"), std::string::npos) << bus;
      EXPECT_NE(bus.find(" I2C "), std::string::npos) << bus;
    }
  }
}

}  // namespace
