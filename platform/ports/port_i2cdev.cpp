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

class I2cDev final : public I2cAdapter {
 public:
  I2cDev(int fd, std::string device, std::string name) : fd_(fd), device_(std::move(device)), name_(std::move(name)) {}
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
    i2c_rdwr_ioctl_data data{kmsgs.data(), static_cast<__u32>(count)};
    if (ioctl(fd_, I2C_RDWR, &data) >= 0) return I2cStatus::Ok;
    int e = errno;
    if (e == EOPNOTSUPP && probe_as_read(kmsgs.data(), count)) {
      // Some bridges send no message without a byte: the address-only probe
      // goes as a one-byte read, which acknowledges the address just the same.
      if (ioctl(fd_, I2C_RDWR, &data) >= 0) return I2cStatus::Ok;
      e = errno;
    }
    switch (e) {
      case ENXIO: case EREMOTEIO: return I2cStatus::Nak;
      case ENODEV: case ESHUTDOWN:
        report(e);
        return I2cStatus::Absent;
      default: return I2cStatus::BusFault;  // ETIMEDOUT, EAGAIN, EIO and whatever else stops the bus
    }
  }

  const std::string& name() const override { return name_; }

 private:
  // Turns each address-only write into a one-byte read; false when there is none.
  bool probe_as_read(i2c_msg* kmsgs, int count) {
    bool any = false;
    for (int i = 0; i < count; ++i) {
      if (kmsgs[i].len != 0 || (kmsgs[i].flags & I2C_M_RD)) continue;
      kmsgs[i].flags = I2C_M_RD;
      kmsgs[i].len = 1;
      kmsgs[i].buf = &scratch_;
      any = true;
    }
    return any;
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
  bool gone_ = false;
  uint8_t scratch_ = 0;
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
  if (!(funcs & I2C_FUNC_I2C)) {
    close(fd);
    if (error) *error = device + ": the adapter takes no plain I2C messages (no I2C_FUNC_I2C; an SMBus-only adapter cannot drive the module)";
    return nullptr;
  }
  std::string name = "i2c-" + std::to_string(n);
  if (const std::string s = sysfs_name(sysfs_root, n); !s.empty()) name += ": " + s;
  return std::make_unique<I2cDev>(fd, device, std::move(name));
}

}  // namespace platform
