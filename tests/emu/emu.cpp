// An emulated parallel port and GPIO chip at the system-call boundary, for
// running the real program against the simulated module without hardware,
// root or a kernel module. Loaded with LD_PRELOAD (or linked into a test
// program), it answers open, access, ioctl and close for /dev/parportN and
// /dev/gpiochipN as the kernel's ppdev and GPIO character-device (v2)
// interfaces do, and fopen of the parport's base-addr file; every other path
// and descriptor goes to the C library.
//
// Devices: /dev/parport0 and /dev/gpiochip0 exist (any other parportN or
// gpiochipN is ENOENT). Behind both sits one simulated module (sim::Module on
// the real clock, default transponders): ppdev's PPWDATA / PPWCONTROL /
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
//                             short-high H" (L low phases under 4.7 us, H high
//                             phases under 4.0 us: the standard mode's minimums).
// Counters for benchmarks, found with dlsym: dmt_emu_ioctls() (ioctls on
// emulated descriptors since the start); dmt_emu_phases(&short_low,
// &short_high) (SCL phases so far, as DMT_EMU_PHASES counts them).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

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

#include "platform/clock.h"
#include "platform/trace.h"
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
                                                {"EIO", EIO}};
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

enum class Kind { Parport, Chip, Lines };

struct Handle {
  explicit Handle(Kind k = Kind::Parport) : kind(k) {}
  Kind kind;
  bool claimed = false;
  // Lines: the request in the kernel's terms.
  std::vector<unsigned> offsets;
  std::vector<uint64_t> flags;
};

// Which emulated device a path names: 0 none, 1 one (its kind in *kind), -1 a
// parportN or gpiochipN the emulation does not have.
int classify(const char* path, Kind* kind) {
  if (!path) return 0;
  const std::string_view p(path);
  if (p == "/dev/parport0") return *kind = Kind::Parport, 1;
  if (p == "/dev/gpiochip0") return *kind = Kind::Chip, 1;
  if (p.starts_with("/dev/parport") || p.starts_with("/dev/gpiochip")) return -1;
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
    seen_ = true;
    level_ = level;
    since_ = now;
  }
  unsigned long long phases() const { return phases_; }
  unsigned long long short_low() const { return short_low_; }
  unsigned long long short_high() const { return short_high_; }

 private:
  bool seen_ = false;
  bool level_ = false;
  std::chrono::steady_clock::time_point since_;
  unsigned long long phases_ = 0, short_low_ = 0, short_high_ = 0;
};

class Emulation {
 public:
  Emulation() {
    refuse_open_ = errno_named(std::getenv("DMT_EMU_REFUSE_OPEN"));
    refuse_claim_ = errno_named(std::getenv("DMT_EMU_REFUSE_CLAIM"));
    if (const char* n = std::getenv("DMT_EMU_FAIL_AFTER")) fail_after_ = std::strtoll(n, nullptr, 10);
    if (const char* n = std::getenv("DMT_EMU_GPIO_LINES")) chip_lines_ = static_cast<unsigned>(std::atoi(n));
    parse_events(std::getenv("DMT_EMU_AT"));
    parse_wiring(std::getenv("DMT_EMU_GPIO_WIRING"));
  }

  int open_device(Kind kind) {
    if (refuse_open_) return errno = refuse_open_, -1;
    const int fd = reserve();
    if (fd >= 0) handles_[fd] = Handle(kind);
    return fd;
  }

  bool owns(int fd) const { return handles_.count(fd) != 0; }

  int close_device(int fd) {
    auto it = handles_.find(fd);
    if (it->second.kind == Kind::Lines || (it->second.kind == Kind::Parport && it->second.claimed)) release();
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
    }
    return errno = ENOTTY, -1;
  }

  uint64_t ioctls() const { return ioctls_; }
  const PhaseWatch& phases() const { return phases_; }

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

  sim::Module& module() {
    if (!module_) {
      platform::use_clock(platform::ClockKind::Real);
      if (const char* path = std::getenv("DMT_EMU_TRACE")) {
        trace_ = std::fopen(path, "w");
        platform::set_trace_sink(trace_);
      }
      module_ = std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(),
                                              sim::make_signal(sim::default_transponders(), 1));
    }
    return *module_;
  }

  void claim() {
    module();
    claimed_at_us_ = platform::now_us();
  }

  void release() {
    if (!module_) return;
    module_->flush_trace();
    if (trace_) std::fflush(trace_);
    if (const char* path = std::getenv("DMT_EMU_PHASES")) {
      if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "phases %llu short-low %llu short-high %llu\n", phases_.phases(), phases_.short_low(),
                     phases_.short_high());
        std::fclose(f);
      }
    }
  }

  // One register access: the schedule and the unplug counter move on.
  bool tick() {
    const uint64_t ms = (platform::now_us() - claimed_at_us_) / 1000;
    while (next_event_ < events_.size() && events_[next_event_].at_ms <= ms) {
      const std::string& what = events_[next_event_++].what;
      if (what == "unplug")
        unplugged_ = true;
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

using FopenFn = std::FILE* (*)(const char*, const char*);

}  // namespace

extern "C" [[gnu::visibility("default")]] std::FILE* fopen(const char* path, const char* mode) {
  if (path && std::string_view(path).starts_with(kProcParport)) return base_addr_file(path);
  static auto fn = real<FopenFn>("fopen");
  return fn(path, mode);
}

extern "C" [[gnu::visibility("default")]] std::FILE* fopen64(const char* path, const char* mode) {
  if (path && std::string_view(path).starts_with(kProcParport)) return base_addr_file(path);
  static auto fn = real<FopenFn>("fopen64");
  return fn(path, mode);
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
