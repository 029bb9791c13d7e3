#include "platform/ports/port_i2cdev.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/runtime/clock.h"

namespace platform {
namespace {

constexpr std::string_view kDevPrefix = "/dev/i2c-";

// N of "/dev/i2c-N", or -1.
int adapter_number(std::string_view device) {
  if (!device.starts_with(kDevPrefix)) return -1;
  const std::string_view digits = device.substr(kDevPrefix.size());
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int n = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n > 255) return -1;
  return n;
}

std::string why_open(const std::string& device, int e) {
  switch (e) {
    case ENOENT: case ENODEV: case ENXIO:
      return device + ": no such I2C adapter (is the i2c-dev module loaded? `i2cdetect -l` lists the adapters)";
    case EACCES: case EPERM:
      return device + ": permission denied (add yourself to the 'i2c' group, or give the device a udev rule)";
    default:
      return device + ": " + std::strerror(e);
  }
}

// The first line of the adapter's sysfs name, without its newline; empty when
// there is none.
std::string sysfs_name(const std::string& sysfs_root, int n) {
  const std::string path = sysfs_root + "/class/i2c-dev/i2c-" + std::to_string(n) + "/name";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {};
  std::array<char, 128> line{};
  std::string name;
  if (std::fgets(line.data(), static_cast<int>(line.size()), f)) name = line.data();
  std::fclose(f);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
  // A name is shown on the screen and in the output: keep it printable.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return name;
}

// Where a driver gives a NAK an errno of its own, known by the adapter's
// sysfs name. Every adapter's ENXIO and EREMOTEIO are NAKs too.
struct AdapterRule {
  const char* prefix;
  int nak_errno;           // 0: none beyond ENXIO and EREMOTEIO
  uint64_t nak_within_us;  // the errno is a NAK only when it came this quickly (0: always)
};

constexpr AdapterRule kAdapterRules[] = {
    // An address NAK is ETIMEDOUT at once; the same errno after the driver's
    // ten status polls is a bus that does not finish.
    {"CP2112", ETIMEDOUT, 100000},
    {"FT260", EIO, 0},  // the chip does not tell a NAK from a lost arbitration
    {"i2c-diolan-u2c", EIO, 0},  // a data byte refused
    {"i2c-gpio", EIO, 0},        // the kernel's bit-banger: a data byte refused
    {"i2c-parport", EIO, 0},
};

// An adapter not listed: ENXIO and EREMOTEIO alone are NAKs.
constexpr AdapterRule kUnknownAdapter{"", 0, 0};

const AdapterRule& adapter_rule(std::string_view sysfs_name) {
  for (const AdapterRule& r : kAdapterRules)
    if (sysfs_name.starts_with(r.prefix)) return r;
  return kUnknownAdapter;
}

class I2cDev final : public I2cAdapter {
 public:
  I2cDev(int fd, std::string device, std::string name, unsigned long funcs, const AdapterRule& rule)
      : fd_(fd), device_(std::move(device)), name_(std::move(name)), rule_(rule) {
    // Without QUICK an adapter may send no address-only message.
    read_probes = !(funcs & I2C_FUNC_SMBUS_QUICK);
    functions = funcs;
  }
  ~I2cDev() override { close(fd_); }

  I2cStatus transfer(I2cMsg* msgs, int count) override {
    if (count <= 0) return I2cStatus::Ok;
    std::array<i2c_msg, I2C_RDWR_IOCTL_MAX_MSGS> kmsgs{};
    if (count > static_cast<int>(kmsgs.size())) return I2cStatus::BusFault;
    for (int i = 0; i < count; ++i) {
      // Only the direction goes to the kernel: the line driver's quirks are
      // its own, and most adapters refuse I2C_M_IGNORE_NAK.
      kmsgs[static_cast<std::size_t>(i)] = i2c_msg{msgs[i].addr, static_cast<__u16>(msgs[i].flags & kI2cRead),
                                                   msgs[i].len, msgs[i].buf};
    }
    const int e = send(kmsgs.data(), count);
    if (e == 0) return I2cStatus::Ok;
    return status_of(e);
  }

  const std::string& name() const override { return name_; }

 private:
  // 0, or the errno of the one I2C_RDWR that carries the messages; the time
  // it took goes to last_us_.
  int send(i2c_msg* kmsgs, int count) {
    i2c_rdwr_ioctl_data data{kmsgs, static_cast<__u32>(count)};
    const uint64_t t0 = now_us();
    const int r = ioctl(fd_, I2C_RDWR, &data);
    const int e = r >= 0 ? 0 : errno;
    last_us_ = now_us() - t0;
    return e;
  }

  I2cStatus status_of(int e) {
    switch (e) {
      case ENXIO: case EREMOTEIO: return I2cStatus::Nak;
      // "This way is not supported": never "nothing answers".
      case EOPNOTSUPP: case EINVAL: return I2cStatus::Refused;
      case ENODEV: case ESHUTDOWN:
        report(e);
        return I2cStatus::Absent;
      default: break;
    }
    if (rule_.nak_errno != 0 && e == rule_.nak_errno &&
        (rule_.nak_within_us == 0 || last_us_ < rule_.nak_within_us))
      return I2cStatus::Nak;
    return I2cStatus::BusFault;  // ETIMEDOUT, EAGAIN, EIO and whatever else stops the bus
  }

  void report(int e) {
    if (gone_) return;
    gone_ = true;
    std::fprintf(stderr, "dmt31k: %s: I2C_RDWR failed: %s; the adapter now reads as interface absent\n",
                 device_.c_str(), std::strerror(e));
  }

  int fd_;
  std::string device_;
  std::string name_;
  AdapterRule rule_;
  uint64_t last_us_ = 0;
  bool gone_ = false;
};

}  // namespace

bool parse_i2c_port(std::string_view text, std::string* device, std::string* error) {
  std::string path;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos)
    path = std::string(kDevPrefix) + std::string(text);
  else
    path = std::string(text);
  if (adapter_number(path) < 0) {
    if (error) *error = "expected i2c:/dev/i2c-N or i2c:N (N 0..255)";
    return false;
  }
  *device = path;
  return true;
}

std::unique_ptr<I2cAdapter> open_i2cdev(const std::string& device, std::string* error, const std::string& sysfs_root) {
  const int n = adapter_number(device);
  if (n < 0) {
    if (error) *error = device + ": not an I2C adapter device (/dev/i2c-N)";
    return nullptr;
  }
  const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = why_open(device, errno);
    return nullptr;
  }
  unsigned long funcs = 0;
  if (ioctl(fd, I2C_FUNCS, &funcs) < 0) {
    const int e = errno;
    close(fd);
    if (error)
      *error = e == ENOTTY || e == EINVAL ? device + ": not an I2C adapter" : device + ": I2C_FUNCS failed: " + std::strerror(e);
    return nullptr;
  }
  const std::string sysfs = sysfs_name(sysfs_root, n);
  if (!(funcs & I2C_FUNC_I2C)) {
    close(fd);
    // SMBus shapes cannot carry the module: the 53-byte register write would
    // go as two blocks with the demodulator half-programmed between them.
    if (error)
      *error = device + (sysfs.empty() ? "" : " (" + sysfs + ")") +
               ": the adapter takes no plain I2C messages (no I2C_FUNC_I2C; an SMBus-only adapter cannot drive the "
               "module)";
    return nullptr;
  }
  std::string name = "i2c-" + std::to_string(n);
  if (!sysfs.empty()) name += ": " + sysfs;
  return std::make_unique<I2cDev>(fd, device, std::move(name), funcs, adapter_rule(sysfs));
}

}  // namespace platform
