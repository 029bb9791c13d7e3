/*
 * Drives three GPIO lines from writes to parallel-port registers and builds the status register
 * from their levels. parse_gpio_wiring turns text into a chip path and line offsets; open_gpio
 * checks the offsets against the chip, requests the lines as one group and hands the request's
 * descriptor to a GpioPort. That object compares each register write with cached line values, so
 * only changes reach the kernel, while a status read asks the kernel each time.
 */
#include "platform/ports/port_gpio.h"
#include "platform/files/quote.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr unsigned kBase = 0x378;  // presented as LPT1
constexpr unsigned kMaxOffset = 65535;

// Bit positions in the line request, in the order the wiring names them.
constexpr uint64_t kScl = 1u << 0;
constexpr uint64_t kSda = 1u << 1;
constexpr uint64_t kRst = 1u << 2;

constexpr uint8_t kSdaOut = 0x80;  // data bit 7: 1 pulls SDA low
constexpr uint8_t kSclOut = 0x08;  // control bit 3
constexpr uint8_t kRstOut = 0x01;  // control bit 0

// On failure line may already hold the new inverted flag, so the caller parses into a local wiring
// and drops it.
bool parse_line(std::string_view text, GpioLine& line) {
  line.inverted = text.starts_with('!');
  if (line.inverted) text.remove_prefix(1);
  // Five digits are enough for kMaxOffset and keep v at 99999 or less, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > kMaxOffset) return false;
  line.offset = v;
  return true;
}

std::string list(const GpioWiring& s) {
  return std::to_string(s.lines[0].offset) + "," + std::to_string(s.lines[1].offset) + "," +
         std::to_string(s.lines[2].offset);
}

// Owns fd and closes it at the end. The values passed in must be those the lines were requested
// with, since a write that matches the cache is skipped.
class GpioPort final : public PortBackend {
 public:
  GpioPort(std::string chip, int fd, uint64_t values) : fd_(fd), values_(values), failure_(std::move(chip)) {}
  ~GpioPort() override { close(fd_); }

  void out(unsigned addr, uint8_t value) override {
    // Starting from the cache keeps the lines that the addressed register does not carry.
    uint64_t want = values_;
    if (addr == kBase) {
      data_ = value;
      // SDA has the opposite sense to the other two: with the cache at kSda, writing 0x80 clears
      // the bit, so changed is kSda alone and SCL and RST stay out of the mask.
      want = (value & kSdaOut) ? want & ~kSda : want | kSda;
    } else if (addr == kBase + 2) {
      control_ = value;
      want = (value & kSclOut) ? want | kScl : want & ~kScl;
      want = (value & kRstOut) ? want | kRst : want & ~kRst;
    } else {
      return;
    }
    const uint64_t changed = want ^ values_;
    if (changed == 0) return;  // no line moves: nothing to tell the kernel
    gpio_v2_line_values v{};
    v.bits = want;
    v.mask = changed;
    if (ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) < 0) {
      failure_.report("GPIO_V2_LINE_SET_VALUES_IOCTL", errno);
      return;  // the cache keeps what the lines last took, so the next write tries again
    }
    values_ = want;
  }

  uint8_t in(unsigned addr) override {
    if (addr == kBase) return data_;
    if (addr == kBase + 2) return control_;
    if (addr != kBase + 1) return 0xFF;
    gpio_v2_line_values v{};
    // SCL and SDA are open-drain, so their level can be low because another device holds them,
    // whatever was written here.
    v.mask = kScl | kSda;
    if (ioctl(fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) < 0) {
      failure_.report("GPIO_V2_LINE_GET_VALUES_IOCTL", errno);
      return kAbsentStatus;
    }
    // Both lines high give 0x88; SDA held low with SCL high gives 0x08.
    return static_cast<uint8_t>(((v.bits & kSda) ? 0x80 : 0) | ((v.bits & kScl) ? 0x08 : 0));
  }

  uint16_t bios_lpt(int index) override { return index == 0 ? kBase : 0; }

 private:
  int fd_;
  uint64_t values_;  // the logical output values the lines hold
  uint8_t data_ = 0;
  uint8_t control_ = 0;
  PortFailure failure_;
};

}  // namespace

bool parse_gpio_wiring(std::string_view text, GpioWiring& out, std::string* error) {
  auto bad = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const char* const form = "expected gpio:CHIP:SCL,SDA,RST, e.g. gpio:/dev/gpiochip0:2,3,4 (! inverts a line)";
  // Splitting at the last colon leaves any earlier colon in the chip path.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return bad(form);
  GpioWiring wiring;
  const std::string_view chip = text.substr(0, colon);
  wiring.chip = chip.find('/') == std::string_view::npos ? "/dev/" + std::string(chip) : std::string(chip);
  std::string_view rest = text.substr(colon + 1);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto comma = rest.find(',');
    const bool last = i == 2;
    // A comma must follow the first two fields and not the third: "2,3" fails at i = 1 and
    // "2,3,4,5" at i = 2.
    if (last != (comma == std::string_view::npos)) return bad(form);
    if (!parse_line(rest.substr(0, comma), wiring.lines[i])) return bad(form);
    if (!last) rest.remove_prefix(comma + 1);
  }
  // Only offsets are compared, so "2,!2,3" is refused as well.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j)
      if (wiring.lines[i].offset == wiring.lines[j].offset)
        return bad("line " + std::to_string(wiring.lines[i].offset) + " is named twice");
  // Reached only when everything parsed, so out is untouched on failure.
  out = wiring;
  return true;
}

std::unique_ptr<PortBackend> open_gpio(const GpioWiring& wiring, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<PortBackend> {
    if (error) *error = quote_token(wiring.chip) + ": " + why;
    return nullptr;
  };
  const int chip = open(wiring.chip.c_str(), O_RDWR | O_CLOEXEC);
  if (chip < 0) {
    // errno is saved first because building the message may change it.
    const int e = errno;
    if (e == ENOENT || e == ENODEV || e == ENXIO) return fail("no such GPIO chip");
    if (e == EACCES || e == EPERM)
      return fail("permission denied (add yourself to the group the device belongs to, e.g. 'gpio')");
    return fail(std::strerror(e));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{chip};  // the line request lives on without the chip's descriptor

  gpiochip_info info{};
  if (ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
    const int e = errno;
    if (e == ENOTTY || e == EINVAL) return fail("not a GPIO chip");
    return fail(std::strerror(e));
  }
  // Offsets count from 0: on a chip with 54 lines, 53 passes and 54 is refused.
  for (const auto& l : wiring.lines)
    if (l.offset >= info.lines)
      return fail("no line " + std::to_string(l.offset) + " (the chip has lines 0.." +
                  std::to_string(info.lines == 0 ? 0 : info.lines - 1) + ")");

  // SCL low, SDA released, RST low: what the port's registers at 0 present.
  const uint64_t initial = kSda;
  gpio_v2_line_request req{};
  // The copy stops one byte short of the zeroed array, which keeps the name terminated.
  std::strncpy(req.consumer, "dmt31k", sizeof req.consumer - 1);
  req.num_lines = 3;
  req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_OPEN_DRAIN;
  for (std::size_t i = 0; i < 3; ++i) {
    req.offsets[i] = wiring.lines[i].offset;
    // A line's own flags attribute replaces the default flags above, which is how RST ends up
    // push-pull. With ACTIVE_LOW the kernel inverts both reads and writes, so GpioPort deals in
    // logical values only.
    auto& a = req.config.attrs[i];
    a.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    a.attr.flags = GPIO_V2_LINE_FLAG_OUTPUT | (i == 2 ? 0 : GPIO_V2_LINE_FLAG_OPEN_DRAIN) |
                   (wiring.lines[i].inverted ? GPIO_V2_LINE_FLAG_ACTIVE_LOW : 0);
    // Mask bits follow the order of req.offsets, not the chip's line numbers; kScl, kSda and kRst
    // rely on this.
    a.mask = 1ull << i;
  }
  // Carrying the output values in the request makes the lines start in this state, with no
  // separate write after they become outputs.
  auto& values = req.config.attrs[3];
  values.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  values.attr.values = initial;
  values.mask = kScl | kSda | kRst;
  req.config.num_attrs = 4;
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
    const int e = errno;
    if (e == EBUSY) return fail("lines " + list(wiring) + ": busy (another program or a driver holds one of them)");
    if (e == EACCES || e == EPERM) return fail("lines " + list(wiring) + ": permission denied");
    return fail("lines " + list(wiring) + ": " + std::strerror(e));
  }
  // The kernel has filled in req.fd; passing the same initial values makes the cache match the
  // lines from the start.
  return std::make_unique<GpioPort>(wiring.chip, req.fd, initial);
}

}  // namespace platform
