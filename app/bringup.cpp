/*
 * Runs a fixed series of checks on a demodulator module and packs what they wrote into one gzipped
 * tar. prepare_bringup makes a temporary folder and points the options' trace at it, so it has to
 * come before the run is started; run_bringup then fills the folder, and finish_bringup archives
 * and deletes it once the run has ended. Each step that runs writes its own file, and several read
 * it back to decide their result. The first step sets bus_ok, and steps that need the bus are
 * recorded as skipped when it is false. The collected results become README.txt and the exit
 * status.
 */
#include "app/bringup.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/i2c.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/measure.h"
#include "app/scan.h"
#include "files/config_file.h"
#include "globals/settings.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "i2c/transfer.h"
#include "platform/ports/i2c_adapter.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"

namespace app {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A step's lines to its file, through a FILE* as the modes write them.
class StepFile {
 public:
  explicit StepFile(const std::string& path) : f_(std::fopen(path.c_str(), "w")) {}
  ~StepFile() {
    if (f_) std::fclose(f_);
  }
  // If the file could not be opened, the step's lines go to stderr instead; the destructor closes
  // f_ alone, so stderr stays open.
  std::FILE* get() { return f_ ? f_ : stderr; }

 private:
  std::FILE* f_;
};

// stdout into a file while a mode that prints its result runs.
class StdoutTo {
 public:
  explicit StdoutTo(const std::string& path) {
    // Text still buffered for the old stdout would otherwise come out in the file.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
  }
  ~StdoutTo() {
    // The flush has to come while the descriptor still points at the file, or the end of the
    // output would go to the restored stdout.
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

// Pass and Info count as success for the whole report; Fail and Skipped do not.
struct Step {
  std::string name;
  enum { Pass, Fail, Skipped, Info } result;
  std::string detail;
};

const char* word(const Step& s) {
  switch (s.result) {
    case Step::Pass: return "PASS";
    case Step::Fail: return "FAIL";
    case Step::Skipped: return "SKIP";
    case Step::Info: return "INFO";
  }
  return "";
}

std::string functions_text(unsigned long f) {
  static const struct {
    unsigned long bit;
    const char* name;
  } names[] = {{I2C_FUNC_I2C, "I2C"},
               {I2C_FUNC_10BIT_ADDR, "10BIT_ADDR"},
               {I2C_FUNC_PROTOCOL_MANGLING, "PROTOCOL_MANGLING"},
               {I2C_FUNC_NOSTART, "NOSTART"},
               {I2C_FUNC_SMBUS_QUICK, "SMBUS_QUICK"},
               {I2C_FUNC_SMBUS_READ_BYTE, "SMBUS_READ_BYTE"},
               {I2C_FUNC_SMBUS_WRITE_BYTE, "SMBUS_WRITE_BYTE"},
               {I2C_FUNC_SMBUS_READ_BYTE_DATA, "SMBUS_READ_BYTE_DATA"},
               {I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "SMBUS_WRITE_BYTE_DATA"},
               {I2C_FUNC_SMBUS_READ_WORD_DATA, "SMBUS_READ_WORD_DATA"},
               {I2C_FUNC_SMBUS_WRITE_WORD_DATA, "SMBUS_WRITE_WORD_DATA"},
               {I2C_FUNC_SMBUS_READ_BLOCK_DATA, "SMBUS_READ_BLOCK_DATA"},
               {I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, "SMBUS_WRITE_BLOCK_DATA"},
               {I2C_FUNC_SMBUS_READ_I2C_BLOCK, "SMBUS_READ_I2C_BLOCK"},
               {I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "SMBUS_WRITE_I2C_BLOCK"}};
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%08lx", f);
  // The raw mask comes first, so bits the table does not name still show. A mask of 1 gives
  // 0x00000001 I2C.
  std::string text = hex;
  for (const auto& n : names)
    if (f & n.bit) text += std::string(" ") + n.name;
  return text;
}

// The device node the port is, or empty (the simulated module).
std::string device_node(const Options& o) {
  switch (o.port) {
    case Options::Port::Sim: return {};
    case Options::Port::Ppdev: return "/dev/parport0";
    case Options::Port::Device:
    case Options::Port::I2c: return o.device;
    case Options::Port::Gpio: return o.gpio.chip;
  }
  return {};
}

// Only what a helper needs to know why a device cannot be opened: no user
// or host names, no home folder, no environment.
std::string system_facts(const Options& o) {
  std::ostringstream s;
  utsname u{};
  if (uname(&u) == 0) s << "kernel: " << u.sysname << " " << u.release << " " << u.machine << "\n";
  const std::string node = device_node(o);
  if (node.empty()) {
    s << "device node: none (the simulated module)\n";
  } else {
    struct stat st{};
    if (stat(node.c_str(), &st) != 0) {
      s << "device node: " << node << ": " << std::strerror(errno) << "\n";
    } else {
      const group* g = getgrgid(st.st_gid);
      const passwd* p = getpwuid(st.st_uid);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      s << "device node: " << node << " owner " << (p ? p->pw_name : std::to_string(st.st_uid)) << " group "
        << (g ? g->gr_name : std::to_string(st.st_gid)) << " mode " << mode << "\n";
    }
  }
  // With size 0 getgroups only returns the count. The extra slot keeps the second call's size
  // above 0, as it would otherwise just count again and fill nothing; max turns the -1 of a
  // failure into 0.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(n, 0)));
  // POSIX leaves open whether getgroups includes the effective group, so it is put in front and
  // the loop below drops repeats: 1000 before {1000, 20} lists 1000 and 20 once each.
  groups.insert(groups.begin(), getegid());
  s << "the user's groups:";
  std::vector<gid_t> seen;
  for (gid_t id : groups) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const group* g = getgrgid(id);
    s << " " << (g ? g->gr_name : std::to_string(id));
  }
  s << "\n/sys/bus/i2c adapters:";
  std::vector<std::string> adapters;
  if (DIR* d = opendir("/sys/bus/i2c/devices")) {
    while (const dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "i2c-", 4) == 0) adapters.emplace_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order. The names sort as text, so i2c-10 comes before i2c-2.
  std::sort(adapters.begin(), adapters.end());
  if (adapters.empty()) s << " none";
  s << "\n";
  for (const auto& a : adapters) {
    std::string name = slurp("/sys/bus/i2c/devices/" + a + "/name");
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    s << "  " << a << ": " << name << "\n";
  }
  return s.str();
}

// --- the archive: a tar of the folder's files, gzipped ---------------------

bool tar_entry(gzFile gz, const std::string& name, const std::string& body) {
  // A ustar header is one 512-byte block of fixed fields, with its numbers as octal text. It
  // starts as zeros, so the fields not set here stay empty.
  std::array<char, 512> h{};
  std::snprintf(h.data(), 100, "%s", name.c_str());
  std::snprintf(h.data() + 100, 8, "%07o", 0644u);
  std::snprintf(h.data() + 108, 8, "%07o", 0u);
  std::snprintf(h.data() + 116, 8, "%07o", 0u);
  // Eleven octal digits and a null fill the 12-byte field: a body of 700 bytes is written as
  // 00000001274.
  std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(body.size()));
  std::snprintf(h.data() + 136, 12, "%011llo", static_cast<unsigned long long>(time(nullptr)));
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  // The checksum counts its own field as eight spaces, so they go in before the sum and the digits
  // are written over them afterwards. Other fields must be final by now, or the sum no longer
  // matches.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  if (gzwrite(gz, h.data(), 512) != 512) return false;
  if (!body.empty() && gzwrite(gz, body.data(), static_cast<unsigned>(body.size())) != static_cast<int>(body.size()))
    return false;
  // The body is filled up to a whole block: 700 bytes leave 188 in the last one and get 324 zeros.
  // For 1024 bytes the inner result is 512, which the outer modulo turns into 0.
  const std::size_t pad = (512 - body.size() % 512) % 512;
  const std::array<char, 512> zero{};
  return pad == 0 || gzwrite(gz, zero.data(), static_cast<unsigned>(pad)) == static_cast<int>(pad);
}

bool write_archive(const std::string& path, const std::string& folder, const std::vector<std::string>& names) {
  gzFile gz = gzopen(path.c_str(), "wb");
  if (!gz) return false;
  bool ok = true;
  for (const auto& n : names) {
    const std::string file = folder + "/" + n;
    // Files of skipped steps, or the VCD on a port that makes none, are not in the folder; they
    // are passed over without failing the archive.
    if (access(file.c_str(), R_OK) != 0) continue;
    ok = ok && tar_entry(gz, "bringup/" + n, slurp(file));
  }
  // Two zero blocks of 512 bytes mark the end of a tar.
  const std::array<char, 1024> end{};
  ok = ok && gzwrite(gz, end.data(), 1024) == 1024;
  // gzclose writes out what zlib still holds, so its result counts too. It stands before ok in the
  // test so that the handle is closed even after a failed write.
  return gzclose(gz) == Z_OK && ok;
}

void remove_folder(const std::string& folder, const std::vector<std::string>& names) {
  for (const auto& n : names) std::remove((folder + "/" + n).c_str());
  rmdir(folder.c_str());
}

// Looks for a cell in one row of the scan's table. The callers' needles begin with a space, so the
// label at the start of the line cannot match: in row d0: the needle " d0" has to be found further
// along.
bool row_shows(const std::string& table, const std::string& row, const char* what) {
  std::istringstream in(table);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with(row) && l.find(what) != std::string::npos) return true;
  return false;
}

}  // namespace

bool prepare_bringup(Options& options, BringupFiles& files, std::string* error) {
  // mkdtemp writes the name it made over the X's, so this has to be a writable array and not a
  // literal.
  char tmpl[] = "/tmp/dmt31k-bringup-XXXXXX";
  if (!mkdtemp(tmpl)) {
    if (error) *error = std::string("dmt31k: cannot make a folder for the report: ") + std::strerror(errno);
    return false;
  }
  files.folder = tmpl;
  files.trace = files.folder + "/trace.txt";
  options.trace = files.trace;
  if (options.port == Options::Port::Sim) {
    files.vcd = files.folder + "/wire.vcd";
    options.vcd = files.vcd;
  }
  return true;
}

int run_bringup(const Options& options, const BringupFiles& files, int iic_bus_speed, bool ask) {
  const std::string& dir = files.folder;
  std::vector<Step> steps;
  // A bus speed of 0 means no calibration, the i0 case that step 4 reports.
  const bool calibrate = iic_bus_speed != 0;
  bool bus_ok = false;

  // 1. The line test, or the adapter's functions and name.
  {
    StepFile f(dir + "/bus.txt");
    if (platform::I2cAdapter* a = platform::i2c_adapter()) {
      std::fprintf(f.get(), "%s\nI2C_FUNCS %s\n", a->name().c_str(), functions_text(a->functions).c_str());
      demod_adr = 0xD0;
      bus_ok = interf_chk() == 0;
      if (!bus_ok) std::fprintf(f.get(), "the bus does not work: a transfer to 0xd0 timed out or was lost\n");
      steps.push_back({"bus", bus_ok ? Step::Pass : Step::Fail, a->name()});
    } else {
      bus_ok = prepare_bus(false, f.get(), f.get()) == 0;
      // The StepFile is still open here, so its buffer has to be flushed before the file is read
      // back for the step's detail.
      std::fflush(f.get());
      std::string line = slurp(dir + "/bus.txt");
      if (!line.empty() && line.back() == '\n') line.pop_back();
      steps.push_back({"bus", bus_ok ? Step::Pass : Step::Fail, line});
    }
  }
  const auto skipped = [&](const char* name) { steps.push_back({name, Step::Skipped, "the bus failed"}); };

  // 2. The scan: the demodulator at 0xd0, the synthesizer behind it (or on the bus).
  if (bus_ok) {
    {
      // The inner block closes the file, so that slurp below sees the whole table.
      StepFile f(dir + "/scan.txt");
      run_scan(calibrate, f.get(), {false, ask});
    }
    const std::string table = slurp(dir + "/scan.txt");
    const bool demod = row_shows(table, "d0:", " d0");
    bool tuner = false;
    for (const char* a : {" c0", " c2", " c4", " c6"}) tuner = tuner || row_shows(table, "c0:", a);
    steps.push_back({"scan", demod && tuner ? Step::Pass : Step::Fail,
                     std::string(demod ? "demodulator at 0xd0" : "no demodulator at 0xd0") +
                         (tuner ? ", tuner found" : ", no tuner answers")});
  } else {
    skipped("scan");
  }

  // 3. The register dump.
  if (bus_ok) {
    int r;
    {
      StepFile f(dir + "/dump.txt");
      r = run_dump(calibrate, 0xD0, f.get());
    }
    steps.push_back({"dump", r == 0 ? Step::Pass : Step::Fail,
                     r == 0 ? "53 registers read from 0xd0" : "0xd0 does not answer"});
  } else {
    skipped("dump");
  }

  // 4. The calibration and its figures.
  if (bus_ok) {
    StepFile f(dir + "/calibration.txt");
    if (on_adapter()) {
      std::fprintf(f.get(), "the adapter clocks the bus: nothing to calibrate\n");
      steps.push_back({"calibration", Step::Pass, "the adapter clocks the bus"});
    } else if (!calibrate) {
      std::fprintf(f.get(), "i0: no calibration, bus delay 0\n");
      steps.push_back({"calibration", Step::Pass, "i0: not calibrated"});
    } else {
      calibrate_quickly();
      std::fprintf(f.get(), "bus delay %d (the calibrated delay between bus line changes)\n", delay_const);
      steps.push_back({"calibration", Step::Pass, "bus delay " + std::to_string(delay_const)});
    }
  } else {
    skipped("calibration");
  }

  // 5. The start-up and ten seconds of monitoring (the trace and VCD run
  // all along).
  if (bus_ok) {
    // A copy, so that the ten-second run keeps the port and tuning settings but makes no log or
    // picture, and the caller's options stay as they are.
    Options m = options;
    m.mode = Options::Mode::Measure;
    m.measure_s = 10;
    m.log.clear();
    m.png.clear();
    {
      // The step is judged from the JSON text, not from run_measure's return value. The block ends
      // the redirection, which completes the file before it is read and gives stdout back for the
      // summary.
      const StdoutTo to(dir + "/monitoring.json");
      run_measure(m, iic_bus_speed);
    }
    const std::string json = slurp(dir + "/monitoring.json");
    const bool locked = json.find("\"locked\": true") != std::string::npos;
    const bool clean = json.find("\"faults\": []") != std::string::npos;
    std::string faults = "no faults";
    // The cut keeps both brackets: at + 10 is the position of the '[' and the length runs through
    // the first ']' after it. An entry "faults": ["x"] therefore reads as faults ["x"] in the
    // detail.
    if (const auto at = json.find("\"faults\": ["); at != std::string::npos && !clean)
      faults = "faults " + json.substr(at + 10, json.find(']', at) - at - 9);
    steps.push_back({"monitoring", locked && clean ? Step::Pass : Step::Fail,
                     std::string(locked ? "locked" : "not locked") + ", " + faults + " in 10 s"});
  } else {
    skipped("monitoring");
  }

  // 6. The chip against the built-in defaults.
  if (bus_ok) {
    // The global data is borrowed to write the defaults file. Its contents are saved, replaced by
    // reg_default, written out by wr_demodf and then put back, so the program's register values
    // come through this step unchanged.
    std::array<unsigned char, stv0299_reg_count> shadow{};
    std::memcpy(shadow.data(), data, shadow.size());
    reg_default();
    const std::string defaults = dir + "/defaults.cnf";
    const bool written = wr_demodf(defaults.c_str()) == 0;
    std::memcpy(data, shadow.data(), shadow.size());
    // 2 means that no comparison was made. It stays when the defaults could not be written, and
    // run_compare's own 2 is reported as a chip that does not answer; written tells the two apart.
    int r = 2;
    {
      StepFile f(dir + "/compare.txt");
      if (written) r = run_compare(calibrate, 0xD0, defaults, f.get(), f.get());
    }
    if (r == 2)
      steps.push_back({"compare", Step::Fail, written ? "0xd0 does not answer" : "the defaults cannot be written"});
    else
      steps.push_back({"compare", Step::Info,
                       r == 0 ? "the chip holds the defaults" : "registers set apart from the defaults listed"});
  } else {
    skipped("compare");
  }

  // 7. The system facts.
  {
    StepFile f(dir + "/system.txt");
    std::fputs(system_facts(options).c_str(), f.get());
    steps.push_back({"system", Step::Info, "kernel, device node, groups, I2C adapters"});
  }

  bool all = true;
  std::ostringstream readme;
  readme << "dmt31k bring-up report, port " << options.port_text << "\n";
  for (const Step& s : steps) {
    char line[160];
    std::snprintf(line, sizeof line, "%s  %-12s %s\n", word(s), s.name.c_str(), s.detail.c_str());
    readme << line;
    all = all && (s.result == Step::Pass || s.result == Step::Info);
  }
  readme << (all ? "result: everything passed\n" : "result: the module or the bus failed\n");
  {
    std::ofstream(dir + "/README.txt") << readme.str();
  }
  std::fputs(readme.str().c_str(), stdout);
  std::fflush(stdout);
  return all ? 0 : 1;
}

int finish_bringup(const Options& options, const BringupFiles& files, int status) {
  // One list serves both packing and deleting. A new report file has to be added here, or it is
  // missing from the archive and its presence makes rmdir fail, which leaves the folder in /tmp.
  const std::vector<std::string> names{"README.txt",      "bus.txt",         "scan.txt",  "dump.txt",
                                       "calibration.txt", "monitoring.json", "trace.txt", "wire.vcd",
                                       "defaults.cnf",    "compare.txt",     "system.txt"};
  const bool written = write_archive(options.bringup, files.folder, names);
  remove_folder(files.folder, names);
  if (!written) {
    std::fprintf(stderr, "dmt31k: cannot write %s\n", options.bringup.c_str());
    return 3;
  }
  return status;
}

}  // namespace app
