// An emulated parallel port and GPIO chip at the system-call boundary, for
// running the real program against the simulated module without hardware,
// root or a kernel module. Loaded with LD_PRELOAD (or linked into a test
// program), it answers open, access, ioctl and close for /dev/parportN and
// /dev/gpiochipN as the kernel's ppdev and GPIO character-device (v2)
// interfaces do, and fopen of the parport's base-addr file; every other path
// and descriptor goes to the C library.
//
// Devices: /dev/parport0 and /dev/gpiochip0 exist (any other parportN or
// gpiochipN is ENOENT). Behind both sits one simulated module (default
// transponders) on the program's clock: the real clock, or, when the program
// runs on the virtual clock (--clock=virtual) and shows its clock's state
// (the program links it with that symbol exported), the program's virtual
// time, followed at every access, so that a scripted run takes no real time
// and the events below fall at the same point of it every run. ppdev's PPWDATA / PPWCONTROL /
// PPRSTATUS are its data, control and status registers; on the chip the
// three wired lines drive its SCL, SDA and reset line (SCL and SDA read back
// the bus as it stands, RST the level driven).
//
// Environment:
//   DMT_EMU_TRACE=FILE        the module's bus monitor writes its trace there
//                             (the --trace format), flushed when the device is
//                             released.
//   DMT_EMU_REFUSE_OPEN=E     open of an emulated device fails with errno E
//                             (ENOENT, EACCES, EPERM, ENXIO, ENODEV).
//   DMT_EMU_REFUSE_CLAIM=E    PPCLAIM or GPIO_V2_GET_LINE_IOCTL fails with E (EBUSY).
//   DMT_EMU_FAIL_AFTER=N      after N register accesses (a PPWDATA, PPWCONTROL,
//                             PPRSTATUS, or line set/get each count one), every
//                             ioctl on the device fails with ENODEV: unplugged.
//   DMT_EMU_AT=MS:WHAT[;...]  at MS milliseconds after the claim (looked at on
//                             every access): WHAT is a key script's sim change
//                             ("demod off", "bus sda-low", ...) or "unplug".
//   DMT_EMU_PARPORT_BASE=A    the base address /proc/sys/dev/parport/parport0/
//                             base-addr gives (default 0x378; no other parportN there).
//   DMT_EMU_GPIO_LINES=N      lines of the chip (default 32).
//   DMT_EMU_GPIO_WIRING=S,D,R chip lines wired to SCL, SDA and RST (default
//                             2,3,4); "!" before one: the board inverts it.
//   DMT_EMU_PHASES=FILE       the clock phases the master drives on SCL, timed
//                             from the time-stamped writes, go there when the
//                             device is released: "phases N short-low L
//                             short-high H short-period P" (L low phases under
//                             4.7 us, H high phases under 4.0 us: the standard
//                             mode's minimums; P clock periods, rise to rise,
//                             under 10 us: faster than 100 kHz).
//
// I2C adapter: /dev/i2c-0 answers as the kernel's i2c-dev does: I2C_FUNCS,
// I2C_RDWR, I2C_SLAVE / I2C_SLAVE_FORCE with read() and write(), and
// I2C_SMBUS (quick, byte, byte data, word data, I2C block). Each message is
// clocked bit by bit onto the module's wire (STARTs, repeated STARTs, the
// acknowledges, one STOP), so the module's slaves answer as on the port.
// Errors as the kernel gives them: ENXIO for a refused address, EREMOTEIO
// for a refused data byte, ETIMEDOUT for SCL held low, EAGAIN for a bus that
// does not come free. fopen of /sys/class/i2c-dev/i2c-0/name gives its name.
//   DMT_EMU_I2C_KIND=K        i2c (default: takes any transfer, costs nothing),
//                             smbus (no I2C_FUNC_I2C, I2C_RDWR refused), other
//                             (I2C_FUNCS is ENOTTY: not an adapter), or a real
//                             adapter's profile: cp2112, cp2112-v1 (the first
//                             chip version: no combined transfer), mcp2221, ft260,
//                             tiny-usb, diolan, gpio, parport, bcm2835, i801,
//                             designware. A profile gives the driver's I2C_FUNCS,
//                             refuses the message shapes it refuses with its
//                             errno, answers a NAK and a stuck bus with its
//                             errnos after its waits, takes its time per
//                             transfer (on the program's virtual clock when it
//                             runs on one, else slept), and names the adapter
//                             as the driver does in sysfs.
//   DMT_EMU_I2C_NO_ZERO_LEN=1 I2C_RDWR refuses a message without bytes
//                             (EOPNOTSUPP), as the kernel does for bridges that cannot send one.
//   DMT_EMU_I2C_DELAY_US=N    each transfer takes N µs more (a USB HID bridge: 1000..4000).
//   DMT_EMU_I2C_NAME=TEXT     the adapter's sysfs name (default the profile's,
//                             "dmt31k emulated adapter" for i2c, smbus and other).
//                             opendir of /sys/class/i2c-dev lists i2c-0, so that
//                             `i2cdetect -l` shows the adapter.
//   DMT_EMU_SIM_TUNER=direct  the synthesizer on the main bus instead of behind the repeater.
//   DMT_EMU_AT=MS:i2c-fail E  from then on every transfer fails with errno E
//                             (ENXIO, EREMOTEIO, ETIMEDOUT, EAGAIN, EIO, ENODEV);
//                             "i2c-fail off" ends it. Each transfer counts one
//                             access for DMT_EMU_FAIL_AFTER.
//   DMT_EMU_I2C_STATS=FILE    when the adapter is closed: "elapsed_ms E transfers
//                             T adapter_ms A", the time from its open on the
//                             program's clock, its transfers, the adapter's time.
// Counters for benchmarks, found with dlsym: dmt_emu_ioctls() (ioctls on
// emulated descriptors since the start), dmt_emu_i2c_busy_ns() (time spent
// inside adapter transfers), dmt_emu_phases(&short_low, &short_high) (SCL
// phases so far, as DMT_EMU_PHASES counts them); and
// dmt_emu_set_i2c_delay_us(N), the adapter's time per transfer as
// DMT_EMU_I2C_DELAY_US sets it; dmt_emu_set_i2c_kind(K), the profile.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/files/trace.h"
#include "sim/module.h"
#include "sim/slave.h"

namespace {

constexpr unsigned kBase = 0x378;

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using AccessFn = int (*)(const char*, int);

int real_open(const char* path, int flags, mode_t mode) {
  static auto fn = real<OpenFn>("open");
  return fn(path, flags, mode);
}

int errno_named(const char* name) {
  static const std::map<std::string, int> known{{"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM},
                                                {"ENXIO", ENXIO},   {"ENODEV", ENODEV}, {"EBUSY", EBUSY},
                                                {"EIO", EIO},       {"EREMOTEIO", EREMOTEIO},
                                                {"ETIMEDOUT", ETIMEDOUT}, {"EAGAIN", EAGAIN}};
  if (!name || !*name) return 0;
  const auto it = known.find(name);
  return it == known.end() ? EIO : it->second;
}

struct Event {
  uint64_t at_ms;
  std::string what;
};

struct Wire {
  unsigned offset;
  bool inverted;
};

enum class Kind { Parport, Chip, Lines, I2c };

struct Handle {
  explicit Handle(Kind k = Kind::Parport) : kind(k) {}
  Kind kind;
  bool claimed = false;
  // Lines: the request in the kernel's terms.
  std::vector<unsigned> offsets;
  std::vector<uint64_t> flags;
  // I2c: the address read() and write() go to.
  uint16_t slave = 0;
};

// Which emulated device a path names: 0 none, 1 one (its kind in *kind), -1 a
// parportN or gpiochipN the emulation does not have.
int classify(const char* path, Kind* kind) {
  if (!path) return 0;
  const std::string_view p(path);
  if (p == "/dev/parport0") return *kind = Kind::Parport, 1;
  if (p == "/dev/gpiochip0") return *kind = Kind::Chip, 1;
  if (p == "/dev/i2c-0") return *kind = Kind::I2c, 1;
  if (p.starts_with("/dev/parport") || p.starts_with("/dev/gpiochip") || p.starts_with("/dev/i2c-")) return -1;
  return 0;
}

// The master's SCL as written, time-stamped on entry to the write: a phase
// runs from one level change to the next.
class PhaseWatch {
 public:
  void scl(bool level) {
    const auto now = std::chrono::steady_clock::now();
    if (seen_ && level == level_) return;
    if (seen_) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since_).count();
      ++phases_;
      if (level_ && ns < 4000) ++short_high_;
      if (!level_ && ns < 4700) ++short_low_;
    }
    if (level) {  // a rise: one clock period since the last rise
      if (rose_ && now - last_rise_ < std::chrono::nanoseconds(10000)) ++short_periods_;
      rose_ = true;
      last_rise_ = now;
    }
    seen_ = true;
    level_ = level;
    since_ = now;
  }
  unsigned long long phases() const { return phases_; }
  unsigned long long short_low() const { return short_low_; }
  unsigned long long short_high() const { return short_high_; }
  unsigned long long short_periods() const { return short_periods_; }

 private:
  bool seen_ = false, rose_ = false;
  bool level_ = false;
  std::chrono::steady_clock::time_point since_, last_rise_;
  unsigned long long phases_ = 0, short_low_ = 0, short_high_ = 0, short_periods_ = 0;
};

// --- adapter profiles ------------------------------------------------------

// What the wire made of a transfer, before an adapter's driver turns it into
// its own errno.
enum class Outcome { Done, AddressNak, DataNak, SclStuck, SdaStuck };

// The message shapes a driver refuses (its quirks and checks).
enum class Shapes {
  Any,          // takes every list of messages
  Cp2112,       // one message (a read 1..512, a write ≤ 61), or write ≤ 16 then read 1..512, same address
  Cp2112v1,     // the first chip version: one message only
  WriteRead,    // one message, or a write then a read to the same address (mcp2221)
  Ft260,        // one message (no zero-length write), or a write ≤ 2 then a read
  NoZeroRead,   // no zero-length read (i2c-tiny-usb)
  LastReadOnly, // every message but the last a write (bcm2835)
  NoZeroLength, // no zero-length message (designware)
  SmbusOnly,    // no I2C_RDWR at all (i801)
};

constexpr unsigned long kSmbusEmul = I2C_FUNC_SMBUS_EMUL;  // quick, byte, data, block, as the core emulates

struct Profile {
  const char* kind;  // DMT_EMU_I2C_KIND
  const char* name;  // the sysfs name its driver gives
  unsigned long funcs;
  Shapes shapes;
  int address_nak, data_nak, scl_stuck, sda_stuck;  // errnos
  long long stuck_wait_us;                          // until a stuck bus gives its errno
  int address_tries;                                // an absent address is tried this often
  long long per_transfer_us, per_message_us;        // fixed costs
  long long per_byte_us;                            // the bus clock, or a round trip per byte
  int chunk;                                        // bytes a report carries (0: no chunks)
  long long per_chunk_us;                           // each further chunk
};

// From the drivers' limits; the costs are round figures for a full-speed USB
// bridge (1 ms frames) or the bus clock a driver sets.
constexpr Profile kProfiles[] = {
    // Free on a working bus; a stuck one takes a millisecond to find, so that
    // a run on the virtual clock still moves on while it lasts.
    {"i2c", "dmt31k emulated adapter", I2C_FUNC_I2C | kSmbusEmul, Shapes::Any, ENXIO, EREMOTEIO, ETIMEDOUT, EAGAIN, 1000,
     1, 0, 0, 0, 0, 0},
    {"cp2112", "CP2112 SMBus Bridge on hidraw0", (I2C_FUNC_I2C | kSmbusEmul) & ~I2C_FUNC_SMBUS_QUICK, Shapes::Cp2112,
     ETIMEDOUT, ETIMEDOUT, ETIMEDOUT, EIO, 500000, 1, 2000, 0, 90, 61, 1000},
    {"cp2112-v1", "CP2112 SMBus Bridge on hidraw0", (I2C_FUNC_I2C | kSmbusEmul) & ~I2C_FUNC_SMBUS_QUICK,
     Shapes::Cp2112v1, ETIMEDOUT, ETIMEDOUT, ETIMEDOUT, EIO, 500000, 1, 2000, 0, 90, 61, 1000},
    {"mcp2221", "MCP2221 usb-i2c bridge", I2C_FUNC_I2C | kSmbusEmul, Shapes::WriteRead, ENXIO, ENXIO, ETIMEDOUT, EAGAIN,
     4000000, 1, 2000, 0, 23, 60, 1000},
    {"ft260", "FT260 usb-i2c bridge", (I2C_FUNC_I2C | kSmbusEmul) & ~I2C_FUNC_SMBUS_QUICK, Shapes::Ft260, EIO, EIO,
     ETIMEDOUT, EIO, 5000000, 1, 1000, 0, 90, 60, 1000},
    {"tiny-usb", "i2c-tiny-usb at bus 001 device 005", I2C_FUNC_I2C | kSmbusEmul, Shapes::NoZeroRead, ENXIO, ENXIO,
     ETIMEDOUT, EIO, 2000000, 1, 0, 2000, 180, 0, 0},
    {"diolan", "i2c-diolan-u2c at bus 001 device 003", I2C_FUNC_I2C | kSmbusEmul, Shapes::Any, ENXIO, EIO, ETIMEDOUT,
     EIO, 1000000, 1, 1000, 0, 1000, 0, 0},
    {"gpio", "i2c-gpio-1", I2C_FUNC_I2C | I2C_FUNC_NOSTART | I2C_FUNC_10BIT_ADDR | I2C_FUNC_PROTOCOL_MANGLING | kSmbusEmul,
     Shapes::Any, ENXIO, EIO, ETIMEDOUT, EAGAIN, 100000, 4, 20, 0, 90, 0, 0},
    {"parport", "i2c-parport", I2C_FUNC_I2C | I2C_FUNC_NOSTART | I2C_FUNC_10BIT_ADDR | I2C_FUNC_PROTOCOL_MANGLING | kSmbusEmul,
     Shapes::Any, ENXIO, EIO, ETIMEDOUT, EAGAIN, 100000, 4, 40, 0, 180, 0, 0},
    {"bcm2835", "bcm2835 (i2c@7e804000)", I2C_FUNC_I2C | kSmbusEmul, Shapes::LastReadOnly, EREMOTEIO, EREMOTEIO,
     ETIMEDOUT, EIO, 1000000, 1, 50, 0, 90, 0, 0},
    {"i801", "SMBus I801 adapter at efa0",
     I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
         I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK,
     Shapes::SmbusOnly, ENXIO, ENXIO, ETIMEDOUT, EAGAIN, 200000, 1, 375, 0, 90, 0, 0},
    {"designware", "Synopsys DesignWare I2C adapter", (I2C_FUNC_I2C | kSmbusEmul) & ~I2C_FUNC_SMBUS_QUICK,
     Shapes::NoZeroLength, EREMOTEIO, EREMOTEIO, ETIMEDOUT, EAGAIN, 20000, 1, 30, 0, 23, 0, 0},
};

const Profile& profile_named(std::string_view kind) {
  for (const Profile& p : kProfiles)
    if (kind == p.kind) return p;
  return kProfiles[0];  // smbus and other keep the permissive rules for what they let through
}

// The errno a driver gives a list of messages it cannot send; 0 when it takes it.
int refused(Shapes shapes, const i2c_msg* m, unsigned n) {
  const auto is_read = [&](unsigned i) { return (m[i].flags & I2C_M_RD) != 0; };
  switch (shapes) {
    case Shapes::Any: return 0;
    case Shapes::SmbusOnly: return EOPNOTSUPP;
    case Shapes::Cp2112:
      if (n == 1) {
        if (is_read(0)) return m[0].len >= 1 && m[0].len <= 512 ? 0 : EINVAL;
        return m[0].len <= 61 ? 0 : EINVAL;
      }
      if (n == 2 && !is_read(0) && is_read(1) && m[0].addr == m[1].addr)
        return m[0].len <= 16 && m[1].len >= 1 && m[1].len <= 512 ? 0 : EINVAL;
      return EOPNOTSUPP;
    case Shapes::Cp2112v1:
      if (n != 1) return EOPNOTSUPP;
      return refused(Shapes::Cp2112, m, n);
    case Shapes::WriteRead:
      if (n == 1) return 0;
      return n == 2 && !is_read(0) && is_read(1) && m[0].addr == m[1].addr ? 0 : EOPNOTSUPP;
    case Shapes::Ft260:
      if (n == 1) return !is_read(0) && m[0].len == 0 ? EINVAL : 0;
      return n == 2 && !is_read(0) && is_read(1) && m[0].len >= 1 && m[0].len <= 2 ? 0 : EOPNOTSUPP;
    case Shapes::NoZeroRead:
      for (unsigned i = 0; i < n; ++i)
        if (is_read(i) && m[i].len == 0) return EOPNOTSUPP;
      return 0;
    case Shapes::LastReadOnly:
      for (unsigned i = 0; i + 1 < n; ++i)
        if (is_read(i)) return EOPNOTSUPP;
      return 0;
    case Shapes::NoZeroLength:
      for (unsigned i = 0; i < n; ++i)
        if (m[i].len == 0) return EOPNOTSUPP;
      return 0;
  }
  return 0;
}

// The time a profile's adapter takes for a transfer that went onto the wire.
long long transfer_cost_us(const Profile& p, const i2c_msg* m, int n, Outcome outcome) {
  if (outcome == Outcome::SclStuck || outcome == Outcome::SdaStuck) return p.stuck_wait_us;
  long long us = p.per_transfer_us;
  for (int i = 0; i < n; ++i) {
    const int len = m[i].len;
    us += p.per_message_us + p.per_byte_us * (len + 1);
    if (p.chunk > 0 && len > p.chunk) us += p.per_chunk_us * ((len - 1) / p.chunk);
  }
  if (outcome == Outcome::AddressNak) us += (p.address_tries - 1) * (p.per_transfer_us + p.per_byte_us);
  return us;
}

class Emulation {
 public:
  Emulation() {
    refuse_open_ = errno_named(std::getenv("DMT_EMU_REFUSE_OPEN"));
    refuse_claim_ = errno_named(std::getenv("DMT_EMU_REFUSE_CLAIM"));
    if (const char* n = std::getenv("DMT_EMU_FAIL_AFTER")) fail_after_ = std::strtoll(n, nullptr, 10);
    if (const char* n = std::getenv("DMT_EMU_GPIO_LINES")) chip_lines_ = static_cast<unsigned>(std::atoi(n));
    parse_events(std::getenv("DMT_EMU_AT"));
    parse_wiring(std::getenv("DMT_EMU_GPIO_WIRING"));
    if (const char* k = std::getenv("DMT_EMU_I2C_KIND")) i2c_kind_ = k;
    profile_ = &profile_named(i2c_kind_);
    if (const char* n = std::getenv("DMT_EMU_I2C_DELAY_US")) i2c_delay_us_ = std::strtoll(n, nullptr, 10);
    if (const char* t = std::getenv("DMT_EMU_SIM_TUNER")) tuner_direct_ = std::string_view(t) == "direct";
    no_zero_len_ = std::getenv("DMT_EMU_I2C_NO_ZERO_LEN") != nullptr;
  }

  int open_device(Kind kind) {
    if (refuse_open_) return errno = refuse_open_, -1;
    const int fd = reserve();
    if (fd >= 0) handles_[fd] = Handle(kind);
    // An adapter's bus is there from the open on: no claim comes.
    if (fd >= 0 && kind == Kind::I2c) claim();
    return fd;
  }

  bool owns(int fd) const { return handles_.count(fd) != 0; }
  bool owns_i2c(int fd) const {
    const auto it = handles_.find(fd);
    return it != handles_.end() && it->second.kind == Kind::I2c;
  }

  int close_device(int fd) {
    auto it = handles_.find(fd);
    if (it->second.kind == Kind::Lines || it->second.kind == Kind::I2c ||
        (it->second.kind == Kind::Parport && it->second.claimed))
      release();
    handles_.erase(it);
    static auto real_close = real<CloseFn>("close");
    return real_close(fd);
  }

  int ioctl_device(int fd, unsigned long request, void* arg) {
    ++ioctls_;
    Handle& h = handles_[fd];
    if (unplugged_) return errno = ENODEV, -1;
    switch (h.kind) {
      case Kind::Parport: return parport(h, request, arg);
      case Kind::Chip: return chip(request, arg);
      case Kind::Lines: return lines(h, request, arg);
      case Kind::I2c: return i2c(h, request, arg);
    }
    return errno = ENOTTY, -1;
  }

  uint64_t ioctls() const { return ioctls_; }
  const PhaseWatch& phases() const { return phases_; }

  // read() and write() on the adapter: one message to the I2C_SLAVE address.
  ssize_t i2c_rw(int fd, void* buf, size_t n, bool read) {
    Handle& h = handles_[fd];
    if (unplugged_) return errno = ENODEV, -1;
    if (n > 8192) return errno = EINVAL, -1;
    i2c_msg m{h.slave, static_cast<__u16>(read ? I2C_M_RD : 0), static_cast<__u16>(n), static_cast<__u8*>(buf)};
    const int r = transfer(&m, 1);
    return r < 0 ? -1 : static_cast<ssize_t>(n);
  }

 private:
  // A genuine descriptor number, so that nothing else in the process gets it.
  static int reserve() { return real_open("/dev/null", O_RDWR | O_CLOEXEC, 0); }

  void parse_events(const char* text) {
    if (!text) return;
    std::string_view rest(text);
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      const std::string item(rest.substr(0, semi));
      const auto colon = item.find(':');
      if (colon != std::string::npos)
        events_.push_back({std::strtoull(item.c_str(), nullptr, 10), item.substr(colon + 1)});
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }

  void parse_wiring(const char* text) {
    if (!text) return;
    std::string_view rest(text);
    for (auto& w : wiring_) {
      const auto comma = rest.find(',');
      std::string item(rest.substr(0, comma));
      w.inverted = !item.empty() && item[0] == '!';
      w.offset = static_cast<unsigned>(std::atoi(item.c_str() + (w.inverted ? 1 : 0)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }

  // The program's clock, where it shows it (null in a program that does not).
  static const platform::clock_detail::State* program_clock() {
    static const auto* state =
        static_cast<const platform::clock_detail::State*>(dlsym(RTLD_DEFAULT, "_ZN8platform12clock_detail5stateE"));
    return state;
  }

  // On the program's virtual clock: this side's clock catches up with it.
  void follow_clock() {
    if (!following_) return;
    auto& mine = platform::clock_detail::state;
    mine.virtual_ns = std::max(mine.virtual_ns, program_clock()->virtual_ns);
  }

  sim::Module& module() {
    if (!module_) {
      const auto* program = program_clock();
      following_ = program && program->kind == platform::ClockKind::Virtual;
      platform::use_clock(following_ ? platform::ClockKind::Virtual : platform::ClockKind::Real);
      follow_clock();
      if (const char* path = std::getenv("DMT_EMU_TRACE")) {
        trace_ = std::fopen(path, "w");
        platform::set_trace_sink(trace_);
      }
      sim::ModuleOptions options;
      options.tuner_through = !tuner_direct_;
      module_ = std::make_unique<sim::Module>(options, sim::make_sp5659(),
                                              sim::make_signal(sim::default_transponders(), 1));
    }
    return *module_;
  }

  void claim() {
    module();
    follow_clock();
    claimed_at_us_ = platform::now_us();
  }

  void release() {
    if (!module_) return;
    module_->flush_trace();
    if (trace_) std::fflush(trace_);
    if (const char* path = std::getenv("DMT_EMU_I2C_STATS")) {
      if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "elapsed_ms %.3f transfers %llu adapter_ms %.3f\n",
                     static_cast<double>(platform::now_us() - claimed_at_us_) / 1000.0, transfers_,
                     static_cast<double>(adapter_us_) / 1000.0);
        std::fclose(f);
      }
    }
    if (const char* path = std::getenv("DMT_EMU_PHASES")) {
      if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "phases %llu short-low %llu short-high %llu short-period %llu\n", phases_.phases(),
                     phases_.short_low(), phases_.short_high(), phases_.short_periods());
        std::fclose(f);
      }
    }
  }

  // One register access: the schedule and the unplug counter move on.
  bool tick() {
    follow_clock();
    const uint64_t ms = (platform::now_us() - claimed_at_us_) / 1000;
    while (next_event_ < events_.size() && events_[next_event_].at_ms <= ms) {
      const std::string& what = events_[next_event_++].what;
      if (what == "unplug")
        unplugged_ = true;
      else if (what.starts_with("i2c-fail "))
        i2c_fail_ = what == "i2c-fail off" ? 0 : errno_named(what.c_str() + 9);
      else
        module_->command(what, nullptr);
    }
    if (fail_after_ >= 0 && accesses_ >= fail_after_) unplugged_ = true;
    ++accesses_;
    if (unplugged_) errno = ENODEV;
    return !unplugged_;
  }

  int parport(Handle& h, unsigned long request, void* arg) {
    if (request == PPCLAIM) {
      if (refuse_claim_) return errno = refuse_claim_, -1;
      h.claimed = true;
      claim();
      return 0;
    }
    if (request == PPRELEASE) {
      if (!h.claimed) return errno = EINVAL, -1;
      h.claimed = false;
      release();
      return 0;
    }
    if (request != PPWDATA && request != PPWCONTROL && request != PPRSTATUS && request != PPRDATA &&
        request != PPRCONTROL)
      return errno = ENOTTY, -1;
    if (!h.claimed) return errno = EINVAL, -1;  // ppdev: claim the port first
    if (!tick()) return -1;
    auto* byte = static_cast<uint8_t*>(arg);
    if (request == PPWDATA) module_->out(kBase, *byte);
    else if (request == PPWCONTROL) phases_.scl(*byte & 0x08), module_->out(kBase + 2, *byte);
    else if (request == PPRSTATUS) *byte = module_->in(kBase + 1);
    else if (request == PPRDATA) *byte = module_->in(kBase);
    else *byte = module_->in(kBase + 2);
    return 0;
  }

  int chip(unsigned long request, void* arg) {
    if (request == GPIO_GET_CHIPINFO_IOCTL) {
      auto* info = static_cast<gpiochip_info*>(arg);
      std::memset(info, 0, sizeof *info);
      std::strcpy(info->name, "gpiochip0");
      std::strcpy(info->label, "emulated");
      info->lines = chip_lines_;
      return 0;
    }
    if (request != GPIO_V2_GET_LINE_IOCTL) return errno = ENOTTY, -1;
    auto* req = static_cast<gpio_v2_line_request*>(arg);
    if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX || req->config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX)
      return errno = EINVAL, -1;
    Handle h(Kind::Lines);
    uint64_t values = 0;
    for (unsigned i = 0; i < req->num_lines; ++i) {
      const unsigned off = req->offsets[i];
      if (off >= chip_lines_) return errno = EINVAL, -1;
      for (unsigned other : h.offsets)
        if (other == off) return errno = EBUSY, -1;  // the line is already requested
      uint64_t flags = req->config.flags;
      for (unsigned a = 0; a < req->config.num_attrs; ++a) {
        const auto& attr = req->config.attrs[a];
        if (!(attr.mask & (1ull << i))) continue;
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS) flags = attr.attr.flags;
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (attr.attr.values & (1ull << i)))
          values |= 1ull << i;
      }
      // The kernel refuses a flag it does not know (USED is only ever reported, never asked for).
      constexpr uint64_t kValid = GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
                                  GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING |
                                  GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE |
                                  GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                  GPIO_V2_LINE_FLAG_BIAS_DISABLED | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME |
                                  GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
      if (flags & ~kValid) return errno = EINVAL, -1;
      const bool in = flags & GPIO_V2_LINE_FLAG_INPUT, out = flags & GPIO_V2_LINE_FLAG_OUTPUT;
      const bool drain = flags & (GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE);
      if ((in && out) || (drain && !out)) return errno = EINVAL, -1;
      h.offsets.push_back(off);
      h.flags.push_back(flags);
    }
    for (const auto& [fd, other] : handles_)
      if (other.kind == Kind::Lines)
        for (unsigned off : other.offsets)
          for (unsigned mine : h.offsets)
            if (off == mine) return errno = EBUSY, -1;
    if (refuse_claim_) return errno = refuse_claim_, -1;
    const int fd = reserve();
    if (fd < 0) return -1;
    claim();
    handles_[fd] = h;
    for (std::size_t i = 0; i < h.offsets.size(); ++i)
      if (h.flags[i] & GPIO_V2_LINE_FLAG_OUTPUT) set_physical(h, i, (values >> i) & 1);
    drive();
    req->fd = fd;
    return 0;
  }

  int lines(Handle& h, unsigned long request, void* arg) {
    if (request != GPIO_V2_LINE_SET_VALUES_IOCTL && request != GPIO_V2_LINE_GET_VALUES_IOCTL)
      return errno = ENOTTY, -1;
    auto* v = static_cast<gpio_v2_line_values*>(arg);
    const uint64_t all = h.offsets.size() == 64 ? ~0ull : (1ull << h.offsets.size()) - 1;
    if (v->mask == 0 || (v->mask & ~all)) return errno = EINVAL, -1;
    if (!tick()) return -1;
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
      for (std::size_t i = 0; i < h.offsets.size(); ++i)
        if ((v->mask >> i & 1) && !(h.flags[i] & GPIO_V2_LINE_FLAG_OUTPUT)) return errno = EPERM, -1;
      for (std::size_t i = 0; i < h.offsets.size(); ++i)
        if (v->mask >> i & 1) set_physical(h, i, v->bits >> i & 1);
      drive();
      return 0;
    }
    const uint8_t status = module_->in(kBase + 1);
    uint64_t bits = 0;
    for (std::size_t i = 0; i < h.offsets.size(); ++i) {
      if (!(v->mask >> i & 1)) continue;
      bool level = pin_level(h.offsets[i], status);
      // A push-pull output reads back what it drives; inputs and open-drain
      // outputs read the line.
      const bool push_pull = (h.flags[i] & GPIO_V2_LINE_FLAG_OUTPUT) &&
                             !(h.flags[i] & (GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE));
      if (push_pull) level = driven_[h.offsets[i]];
      if (h.flags[i] & GPIO_V2_LINE_FLAG_ACTIVE_LOW) level = !level;
      if (level) bits |= 1ull << i;
    }
    v->bits = bits;
    return 0;
  }

  // A logical output value through the line's active-low flag to the pin.
  void set_physical(const Handle& h, std::size_t i, bool logical) {
    const bool low = h.flags[i] & GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    driven_[h.offsets[i]] = logical != low;
  }

  bool pin(unsigned offset) const {
    const auto it = driven_.find(offset);
    return it == driven_.end() ? true : it->second;  // undriven: the pull-up
  }

  // What a pin reads from the module's status byte, through the board's wiring.
  bool pin_level(unsigned offset, uint8_t status) const {
    if (offset == wiring_[0].offset) return ((status & 0x08) != 0) != wiring_[0].inverted;
    if (offset == wiring_[1].offset) return ((status & 0x80) != 0) != wiring_[1].inverted;
    return pin(offset);
  }

  // The pins, through the board's wiring, as the module's port registers.
  void drive() {
    const bool scl = pin(wiring_[0].offset) != wiring_[0].inverted;
    const bool sda = pin(wiring_[1].offset) != wiring_[1].inverted;
    const auto r = driven_.find(wiring_[2].offset);
    const bool rst = (r != driven_.end() && r->second) != wiring_[2].inverted;
    phases_.scl(scl);
    module_->out(kBase, sda ? 0 : 0x80);
    module_->out(kBase + 2, static_cast<uint8_t>((scl ? 0x08 : 0) | (rst ? 0x01 : 0)));
  }


  // --- the I2C adapter -------------------------------------------------

  int i2c(Handle& h, unsigned long request, void* arg) {
    const auto value = reinterpret_cast<uintptr_t>(arg);  // the scalar requests pass a number
    switch (request) {
      case I2C_FUNCS: {
        if (i2c_kind_ == "other") return errno = ENOTTY, -1;
        if (profile_ != &kProfiles[0]) {
          *static_cast<unsigned long*>(arg) = profile_->funcs;
          return 0;
        }
        unsigned long funcs = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
                              I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
        if (i2c_kind_ != "smbus") funcs |= I2C_FUNC_I2C;
        *static_cast<unsigned long*>(arg) = funcs;
        return 0;
      }
      case I2C_SLAVE:
      case I2C_SLAVE_FORCE:
        if (value > 0x7F) return errno = EINVAL, -1;
        h.slave = static_cast<uint16_t>(value);
        return 0;
      case I2C_TENBIT:
        return value ? (errno = EINVAL, -1) : 0;
      case I2C_PEC:
        return value ? (errno = EINVAL, -1) : 0;
      case I2C_RETRIES:
      case I2C_TIMEOUT:
        return 0;
      case I2C_RDWR: {
        if (i2c_kind_ == "smbus" || i2c_kind_ == "other") return errno = EOPNOTSUPP, -1;
        auto* data = static_cast<i2c_rdwr_ioctl_data*>(arg);
        if (!data || !data->msgs || data->nmsgs == 0 || data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) return errno = EINVAL, -1;
        for (unsigned i = 0; i < data->nmsgs; ++i)
          if (data->msgs[i].len > 8192 || (data->msgs[i].flags & ~(I2C_M_RD)) || data->msgs[i].addr > 0x7F ||
              (data->msgs[i].len && !data->msgs[i].buf))
            return errno = EINVAL, -1;  // what this adapter cannot do (ten-bit, protocol mangling)
        if (no_zero_len_)
          for (unsigned i = 0; i < data->nmsgs; ++i)
            if (data->msgs[i].len == 0) return errno = EOPNOTSUPP, -1;
        if (const int e = refused(profile_->shapes, data->msgs, data->nmsgs)) {
          ++refusals_;
          return errno = e, -1;
        }
        const int r = transfer(data->msgs, static_cast<int>(data->nmsgs));
        return r < 0 ? -1 : static_cast<int>(data->nmsgs);
      }
      case I2C_SMBUS: return smbus(h, *static_cast<i2c_smbus_ioctl_data*>(arg));
      default: return errno = ENOTTY, -1;
    }
  }

  // The kernel's SMBus emulation on a plain I2C adapter: each size as the
  // messages it becomes.
  int smbus(const Handle& h, const i2c_smbus_ioctl_data& d) {
    const bool read = d.read_write == I2C_SMBUS_READ;
    if (d.read_write != I2C_SMBUS_READ && d.read_write != I2C_SMBUS_WRITE) return errno = EINVAL, -1;
    if (d.size != I2C_SMBUS_QUICK && !d.data) return errno = EINVAL, -1;
    if (!(profile_->funcs & smbus_function(d.size, read))) return errno = EOPNOTSUPP, -1;
    std::array<uint8_t, 34> out{};
    std::array<uint8_t, 32> in{};
    i2c_msg msgs[2]{};
    int n = 1;
    msgs[0] = {h.slave, 0, 0, out.data()};
    auto command_then_read = [&](int len) {
      out[0] = d.command;
      msgs[0].len = 1;
      msgs[1] = {h.slave, I2C_M_RD, static_cast<__u16>(len), in.data()};
      n = 2;
    };
    switch (d.size) {
      case I2C_SMBUS_QUICK:
        msgs[0].flags = read ? I2C_M_RD : 0;
        break;
      case I2C_SMBUS_BYTE:
        if (read) {
          msgs[0] = {h.slave, I2C_M_RD, 1, in.data()};
        } else {
          out[0] = d.command;
          msgs[0].len = 1;
        }
        break;
      case I2C_SMBUS_BYTE_DATA:
        if (read) command_then_read(1);
        else {
          out[0] = d.command;
          out[1] = d.data->byte;
          msgs[0].len = 2;
        }
        break;
      case I2C_SMBUS_WORD_DATA:
        if (read) command_then_read(2);
        else {
          out[0] = d.command;
          out[1] = static_cast<uint8_t>(d.data->word & 0xFF);
          out[2] = static_cast<uint8_t>(d.data->word >> 8);
          msgs[0].len = 3;
        }
        break;
      case I2C_SMBUS_I2C_BLOCK_BROKEN:
      case I2C_SMBUS_I2C_BLOCK_DATA: {
        const int len = d.data->block[0];
        if (len < 1 || len > I2C_SMBUS_BLOCK_MAX) return errno = EINVAL, -1;
        if (read) command_then_read(len);
        else {
          out[0] = d.command;
          std::memcpy(out.data() + 1, d.data->block + 1, static_cast<std::size_t>(len));
          msgs[0].len = static_cast<__u16>(1 + len);
        }
        break;
      }
      default: return errno = EOPNOTSUPP, -1;  // not in I2C_FUNCS
    }
    if (transfer(msgs, n) < 0) return -1;
    if (!read || d.size == I2C_SMBUS_QUICK) return 0;
    switch (d.size) {
      case I2C_SMBUS_BYTE:
      case I2C_SMBUS_BYTE_DATA: d.data->byte = in[0]; break;
      case I2C_SMBUS_WORD_DATA: d.data->word = static_cast<__u16>(in[0] | in[1] << 8); break;
      default: std::memcpy(d.data->block + 1, in.data(), d.data->block[0]); break;
    }
    return 0;
  }

  // The I2C_FUNCS bit an SMBus size and direction needs.
  static unsigned long smbus_function(uint32_t size, bool read) {
    switch (size) {
      case I2C_SMBUS_QUICK: return I2C_FUNC_SMBUS_QUICK;
      case I2C_SMBUS_BYTE: return read ? I2C_FUNC_SMBUS_READ_BYTE : I2C_FUNC_SMBUS_WRITE_BYTE;
      case I2C_SMBUS_BYTE_DATA: return read ? I2C_FUNC_SMBUS_READ_BYTE_DATA : I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
      case I2C_SMBUS_WORD_DATA: return read ? I2C_FUNC_SMBUS_READ_WORD_DATA : I2C_FUNC_SMBUS_WRITE_WORD_DATA;
      case I2C_SMBUS_I2C_BLOCK_BROKEN:
      case I2C_SMBUS_I2C_BLOCK_DATA: return read ? I2C_FUNC_SMBUS_READ_I2C_BLOCK : I2C_FUNC_SMBUS_WRITE_I2C_BLOCK;
      default: return ~0ul;  // sizes this emulation does not carry: refused below
    }
  }

  // One transfer: the schedule, the controls, then the messages on the wire,
  // with the profile's time and errnos. 0, or -1 with errno.
  int transfer(i2c_msg* msgs, int n) {
    if (!tick()) return -1;
    ++transfers_;
    const Busy busy(&busy_ns_);
    if (i2c_delay_us_ > 0) spend(i2c_delay_us_);
    if (i2c_fail_) {
      if (i2c_fail_ == ENODEV) unplugged_ = true;
      // A failing adapter takes its time too (on the real clock the tests
      // want it quick, as they always had it).
      if (following_) spend(std::max<long long>(profile_->stuck_wait_us, 1000));
      return errno = i2c_fail_, -1;
    }
    const int e = clock_out(msgs, n);
    const Outcome outcome = e == 0           ? Outcome::Done
                            : e == ENXIO     ? Outcome::AddressNak
                            : e == EREMOTEIO ? Outcome::DataNak
                            : e == ETIMEDOUT ? Outcome::SclStuck
                                             : Outcome::SdaStuck;
    long long us = transfer_cost_us(*profile_, msgs, n, outcome);
    // On the virtual clock even the free adapter clocks its bytes at 100 kHz:
    // a program that waits for time to pass while it polls must see it pass.
    if (us == 0 && following_)
      for (int i = 0; i < n; ++i) us += 90LL * (msgs[i].len + 1);
    if (us > 0) spend(us);
    switch (outcome) {
      case Outcome::Done: return 0;
      case Outcome::AddressNak: return errno = profile_->address_nak, -1;
      case Outcome::DataNak: return errno = profile_->data_nak, -1;
      case Outcome::SclStuck: return errno = profile_->scl_stuck, -1;
      case Outcome::SdaStuck: return errno = profile_->sda_stuck, -1;
    }
    return 0;
  }

  // An adapter's time: on the program's virtual clock, that clock moves on
  // (a scripted run stays quick and lands where the real one would); on the
  // real clock, slept.
  void spend(long long us) {
    adapter_us_ += us;
    if (following_) {
      auto* program = const_cast<platform::clock_detail::State*>(program_clock());
      program->virtual_ns += static_cast<uint64_t>(us) * 1000;
      follow_clock();
      return;
    }
    adapter_time(us);
  }

  static long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
  }

  // Adds the time from its making to its end to a total.
  struct Busy {
    explicit Busy(long long* total) : total_(total), t0_(monotonic_ns()) {}
    ~Busy() { *total_ += monotonic_ns() - t0_; }
    long long* total_;
    long long t0_;
  };

  // The time an adapter takes for a transfer: a sleep, and a spin for its
  // last stretch, so that the timer's slack does not lengthen it.
  static void adapter_time(long long us) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long end_ns = now.tv_sec * 1000000000LL + now.tv_nsec + us * 1000;
    const long long sleep_until = end_ns - 500000;
    if (sleep_until > now.tv_sec * 1000000000LL + now.tv_nsec) {
      const timespec t{static_cast<time_t>(sleep_until / 1000000000LL), static_cast<long>(sleep_until % 1000000000LL)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {}
    }
    do clock_gettime(CLOCK_MONOTONIC, &now);
    while (now.tv_sec * 1000000000LL + now.tv_nsec < end_ns);
  }

 public:
  void set_i2c_delay_us(long long us) { i2c_delay_us_ = us; }
  void set_i2c_kind(const char* kind) {
    i2c_kind_ = kind;
    profile_ = &profile_named(i2c_kind_);
  }
  unsigned long long refusals() const { return refusals_; }
  const char* i2c_name() const { return profile_->name; }
  long long i2c_busy_ns() const { return busy_ns_; }

 private:
  // The lines as a master drives them, through the module's port registers.
  void sda(bool high) { module_->out(kBase, high ? 0 : 0x80); }
  void scl(bool high) { module_->out(kBase + 2, high ? 0x08 : 0); }
  bool sda_in() { return module_->in(kBase + 1) & 0x80; }
  bool scl_in() { return module_->in(kBase + 1) & 0x08; }

  // SCL up, as a master that waits for a stretching slave: false when it stays low.
  bool scl_up() {
    scl(true);
    return scl_in();
  }

  // Returns an errno, 0 when every byte was acknowledged.
  int clock_out(i2c_msg* msgs, int n) {
    sda(true);
    if (!scl_up()) return ETIMEDOUT;
    if (!sda_in()) return EAGAIN;  // the bus does not come free
    int e = 0;
    for (int i = 0; i < n && !e; ++i) {
      if (i > 0) {  // repeated START
        sda(true);
        if (!scl_up()) return ETIMEDOUT;
      }
      sda(false);
      scl(false);
      const i2c_msg& m = msgs[i];
      const bool read = m.flags & I2C_M_RD;
      int r = write_byte(static_cast<uint8_t>(m.addr << 1 | (read ? 1 : 0)));
      if (r < 0) return ETIMEDOUT;
      if (r > 0) {
        e = ENXIO;
        break;
      }
      for (int k = 0; k < m.len && !e; ++k) {
        if (read) {
          const int b = read_byte(k + 1 < m.len);
          if (b < 0) return ETIMEDOUT;
          m.buf[k] = static_cast<uint8_t>(b);
        } else {
          r = write_byte(m.buf[k]);
          if (r < 0) return ETIMEDOUT;
          if (r > 0) e = EREMOTEIO;
        }
      }
    }
    // STOP
    sda(false);
    if (!scl_up()) return ETIMEDOUT;
    sda(true);
    return e;
  }

  // 0 acknowledged, 1 refused, -1 SCL held low.
  int write_byte(uint8_t b) {
    for (int bit = 7; bit >= 0; --bit) {
      sda(b >> bit & 1);
      if (!scl_up()) return -1;
      scl(false);
    }
    sda(true);
    if (!scl_up()) return -1;
    const bool nak = sda_in();
    scl(false);
    return nak ? 1 : 0;
  }

  // The byte, then the master's acknowledge (ack: more to come); -1 SCL held low.
  int read_byte(bool ack) {
    sda(true);
    int b = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (!scl_up()) return -1;
      b = b << 1 | (sda_in() ? 1 : 0);
      scl(false);
    }
    sda(!ack);
    if (!scl_up()) return -1;
    scl(false);
    sda(true);
    return b;
  }

  std::string i2c_kind_ = "i2c";
  const Profile* profile_ = &kProfiles[0];
  unsigned long long refusals_ = 0;  // transfers a profile refused for their shape
  long long adapter_us_ = 0;         // the adapters' time spent, slept or on the virtual clock
  unsigned long long transfers_ = 0;
  long long i2c_delay_us_ = 0;
  int i2c_fail_ = 0;
  bool tuner_direct_ = false;
  bool no_zero_len_ = false;
  long long busy_ns_ = 0;  // inside transfers, since the start

  int refuse_open_ = 0;
  int refuse_claim_ = 0;
  long long fail_after_ = -1;
  long long accesses_ = 0;
  bool unplugged_ = false;
  unsigned chip_lines_ = 32;
  std::array<Wire, 3> wiring_{{{2, false}, {3, false}, {4, false}}};
  std::vector<Event> events_;
  std::size_t next_event_ = 0;
  std::map<int, Handle> handles_;
  std::map<unsigned, bool> driven_;  // pin levels the chip drives, by line
  std::unique_ptr<sim::Module> module_;
  std::FILE* trace_ = nullptr;
  uint64_t claimed_at_us_ = 0;
  bool following_ = false;  // on the program's virtual clock
  uint64_t ioctls_ = 0;
  PhaseWatch phases_;
};

// Recursive: the module behind a device may itself open and close files (the
// clock reads the thread's scheduling figures) while a device call holds it.
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}

// Made when a device is first opened, so that the settings are read then;
// never destroyed: the program may still close a device from its exit path.
Emulation* made = nullptr;
Emulation& emu() {
  if (!made) made = new Emulation;
  return *made;
}

// An emulated device's descriptor, or -1 with errno; *handled false for any other path.
int open_device(const char* path, bool* handled) {
  Kind kind{};
  const int which = classify(path, &kind);
  *handled = which != 0;
  if (which < 0) return errno = ENOENT, -1;
  if (which == 0) return -1;
  std::lock_guard<std::recursive_mutex> g(lock());
  return emu().open_device(kind);
}

// open and open64 (one call on 64-bit systems, two names).
int open_any(const char* path, int flags, mode_t mode) {
  bool handled = false;
  const int fd = open_device(path, &handled);
  return handled ? fd : real_open(path, flags, mode);
}

}  // namespace

// The mode is there only when the flags create a file.
extern "C" [[gnu::visibility("default")]] int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const auto mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  return open_any(path, flags, mode);
}

extern "C" [[gnu::visibility("default")]] int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const auto mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  return open_any(path, flags, mode);
}

extern "C" [[gnu::visibility("default")]] int access(const char* path, int how) {
  Kind kind{};
  const int which = classify(path, &kind);
  if (which < 0) return errno = ENOENT, -1;
  if (which > 0) return 0;
  static auto fn = real<AccessFn>("access");
  return fn(path, how);
}

extern "C" [[gnu::visibility("default")]] int close(int fd) {
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (made && made->owns(fd)) return made->close_device(fd);
  }
  static auto fn = real<CloseFn>("close");
  return fn(fd);
}

extern "C" [[gnu::visibility("default")]] int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (made && made->owns(fd)) return made->ioctl_device(fd, request, arg);
  }
  static auto fn = real<IoctlFn>("ioctl");
  return fn(fd, request, arg);
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);

// read() and write() of an I2C adapter descriptor are messages; every other
// descriptor goes straight to the C library.
extern "C" [[gnu::visibility("default")]] ssize_t read(int fd, void* buf, size_t n) {
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (made && made->owns_i2c(fd)) return made->i2c_rw(fd, buf, n, true);
  }
  static auto fn = real<ReadFn>("read");
  return fn(fd, buf, n);
}

extern "C" [[gnu::visibility("default")]] ssize_t write(int fd, const void* buf, size_t n) {
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (made && made->owns_i2c(fd)) return made->i2c_rw(fd, const_cast<void*>(buf), n, false);
  }
  static auto fn = real<WriteFn>("write");
  return fn(fd, buf, n);
}

namespace {

constexpr std::string_view kProcParport = "/proc/sys/dev/parport/parport";

// The kernel's base-addr file of the emulated port: "base\tbase_hi\n", in a
// descriptor of its own as a real file has.
std::FILE* base_addr_file(std::string_view path) {
  if (path != std::string(kProcParport) + "0/base-addr") return errno = ENOENT, nullptr;
  const char* text = std::getenv("DMT_EMU_PARPORT_BASE");
  const unsigned long base = text ? std::strtoul(text, nullptr, 0) : 0x378;
  const std::string content = std::to_string(base) + "\t0\n";
  const int fd = memfd_create("base-addr", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return errno = EIO, nullptr;
  }
  return fdopen(fd, "r");
}

constexpr std::string_view kSysI2c = "/sys/class/i2c-dev/i2c-";

// The adapter's sysfs name file, "NAME\n"; other adapters have none.
std::FILE* i2c_name_file(std::string_view path) {
  if (path != std::string(kSysI2c) + "0/name") return errno = ENOENT, nullptr;
  const char* text = std::getenv("DMT_EMU_I2C_NAME");
  const char* kind = std::getenv("DMT_EMU_I2C_KIND");
  const std::string content = std::string(text ? text : profile_named(kind ? kind : "i2c").name) + "\n";
  const int fd = memfd_create("name", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return errno = EIO, nullptr;
  }
  return fdopen(fd, "r");
}

using FopenFn = std::FILE* (*)(const char*, const char*);

// The sysfs folder of the adapters, as a directory listing of one: i2c-0.
// A stream of our own, told apart from the C library's by its address.
struct AdapterList {
  int next = 0;
  dirent entry{};
};
AdapterList* g_adapter_list = nullptr;

dirent* adapter_list_next(AdapterList* list) {
  static const char* const names[] = {".", "..", "i2c-0"};
  if (list->next >= 3) return nullptr;
  list->entry = dirent{};
  list->entry.d_ino = static_cast<ino_t>(list->next + 1);
  list->entry.d_type = list->next < 2 ? DT_DIR : DT_LNK;
  std::strcpy(list->entry.d_name, names[list->next++]);
  return &list->entry;
}

bool is_adapter_list(const char* path) {
  if (!path) return false;
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p == "/sys/class/i2c-dev";
}

using OpendirFn = DIR* (*)(const char*);
using ReaddirFn = dirent* (*)(DIR*);
using ClosedirFn = int (*)(DIR*);

}  // namespace

extern "C" [[gnu::visibility("default")]] DIR* opendir(const char* path) {
  if (is_adapter_list(path)) {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (!g_adapter_list) g_adapter_list = new AdapterList;  // one listing at a time is all a tool needs
    g_adapter_list->next = 0;
    return reinterpret_cast<DIR*>(g_adapter_list);
  }
  static auto fn = real<OpendirFn>("opendir");
  return fn(path);
}

extern "C" [[gnu::visibility("default")]] dirent* readdir(DIR* dir) {
  if (g_adapter_list && reinterpret_cast<AdapterList*>(dir) == g_adapter_list) return adapter_list_next(g_adapter_list);
  static auto fn = real<ReaddirFn>("readdir");
  return fn(dir);
}

extern "C" [[gnu::visibility("default")]] dirent64* readdir64(DIR* dir) {
  static_assert(sizeof(dirent) == sizeof(dirent64), "dirent and dirent64 are one on this system");
  if (g_adapter_list && reinterpret_cast<AdapterList*>(dir) == g_adapter_list)
    return reinterpret_cast<dirent64*>(adapter_list_next(g_adapter_list));
  using Readdir64Fn = dirent64* (*)(DIR*);
  static auto fn = real<Readdir64Fn>("readdir64");
  return fn(dir);
}

extern "C" [[gnu::visibility("default")]] int closedir(DIR* dir) {
  if (g_adapter_list && reinterpret_cast<AdapterList*>(dir) == g_adapter_list) return 0;
  static auto fn = real<ClosedirFn>("closedir");
  return fn(dir);
}

extern "C" [[gnu::visibility("default")]] std::FILE* fopen(const char* path, const char* mode) {
  if (path && std::string_view(path).starts_with(kProcParport)) return base_addr_file(path);
  if (path && std::string_view(path).starts_with(kSysI2c)) return i2c_name_file(path);
  static auto fn = real<FopenFn>("fopen");
  return fn(path, mode);
}

extern "C" [[gnu::visibility("default")]] std::FILE* fopen64(const char* path, const char* mode) {
  if (path && std::string_view(path).starts_with(kProcParport)) return base_addr_file(path);
  if (path && std::string_view(path).starts_with(kSysI2c)) return i2c_name_file(path);
  static auto fn = real<FopenFn>("fopen64");
  return fn(path, mode);
}

// The adapter's time per transfer, changed by a benchmark between runs.
extern "C" [[gnu::visibility("default")]] void dmt_emu_set_i2c_delay_us(long long us) {
  std::lock_guard<std::recursive_mutex> g(lock());
  emu().set_i2c_delay_us(us);
}

// The adapter's profile, changed by a benchmark between runs.
extern "C" [[gnu::visibility("default")]] void dmt_emu_set_i2c_kind(const char* kind) {
  std::lock_guard<std::recursive_mutex> g(lock());
  emu().set_i2c_kind(kind);
}

// Nanoseconds spent inside adapter transfers since the start: the time the
// adapter took, whatever the emulation's sleeps came to.
extern "C" [[gnu::visibility("default")]] long long dmt_emu_i2c_busy_ns() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return made ? made->i2c_busy_ns() : 0;
}

// Transfers the adapter's profile refused for their shape since the start.
extern "C" [[gnu::visibility("default")]] unsigned long long dmt_emu_i2c_refusals() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return made ? made->refusals() : 0;
}

extern "C" [[gnu::visibility("default")]] unsigned long long dmt_emu_ioctls() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return made ? made->ioctls() : 0;
}

extern "C" [[gnu::visibility("default")]] unsigned long long dmt_emu_phases(unsigned long long* short_low,
                                                                             unsigned long long* short_high) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (short_low) *short_low = made ? made->phases().short_low() : 0;
  if (short_high) *short_high = made ? made->phases().short_high() : 0;
  return made ? made->phases().phases() : 0;
}
