/*
 * Passes register-style port reads and writes on to parallel ports through ppdev ioctls.
 * open_ppdev fills a table of three slots, where a used slot holds a claimed descriptor and the
 * base address the port answers to; out and in then pick the slot by comparing the address with
 * that base. A slot whose fd is -1 is unused and skipped. Ports stay claimed until the backend is
 * destroyed.
 */
#include "platform/ports/port_ppdev.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

constexpr std::array<uint16_t, 3> kDefaultBases{0x378, 0x278, 0x3BC};

struct Port {
  int fd = -1;
  uint16_t base = 0;
  PortFailure failure{""};
};

// The first number in the file is read as decimal: 888 gives 0x378. When it is missing, zero or
// above 0xFFFF, indexes 0 to 2 fall back to the table and higher ones get 0.
uint16_t base_of(int index) {
  std::ifstream in("/proc/sys/dev/parport/parport" + std::to_string(index) + "/base-addr");
  unsigned long base = 0;
  if (in >> base && base > 0 && base < 0x10000) return static_cast<uint16_t>(base);
  return index < 3 ? kDefaultBases[static_cast<std::size_t>(index)] : 0;
}

std::string why(const std::string& device, int e) {
  switch (e) {
    case ENOENT: case ENODEV: case ENXIO:
      return device + ": no such parallel port (is the ppdev module loaded?)";
    case EACCES: case EPERM:
      return device + ": permission denied (add yourself to the 'lp' group)";
    case EBUSY:
      return device + ": busy (another program has claimed the port)";
    default:
      return device + ": " + std::strerror(e);
  }
}

class PpdevPorts final : public PortBackend {
 public:
  ~PpdevPorts() override {
    for (auto& p : ports_)
      if (p.fd >= 0) {
        ioctl(p.fd, PPRELEASE);
        close(p.fd);
      }
  }

  // Opens and claims; on failure returns the errno.
  int add(int slot, const std::string& device, uint16_t base) {
    const int fd = open(device.c_str(), O_RDWR);
    if (fd < 0) return errno;
    if (ioctl(fd, PPCLAIM) < 0) {
      // Saved first, since close may overwrite errno.
      const int e = errno;
      close(fd);
      return e;
    }
    ports_[static_cast<std::size_t>(slot)] = Port{fd, base, PortFailure(device)};
    return 0;
  }

  bool empty() const {
    for (const auto& p : ports_)
      if (p.fd >= 0) return false;
    return true;
  }

  void out(unsigned addr, uint8_t value) override {
    for (auto& p : ports_) {
      if (p.fd < 0) continue;
      // The data register sits at the base and the control register at base + 2: with base 0x378,
      // a write to 0x37A becomes PPWCONTROL. Writes to other addresses are dropped.
      if (addr == p.base) {
        if (ioctl(p.fd, PPWDATA, &value) < 0) p.failure.report("PPWDATA", errno);
        return;
      }
      if (addr == p.base + 2u) {
        if (ioctl(p.fd, PPWCONTROL, &value) < 0) p.failure.report("PPWCONTROL", errno);
        return;
      }
    }
  }

  uint8_t in(unsigned addr) override {
    for (auto& p : ports_) {
      if (p.fd >= 0 && addr == p.base + 1u) {
        uint8_t status = 0;
        if (ioctl(p.fd, PPRSTATUS, &status) < 0) {
          p.failure.report("PPRSTATUS", errno);
          return kAbsentStatus;
        }
        return status;
      }
    }
    // No open port has its status register here; a failed read gives kAbsentStatus instead.
    return 0xFF;
  }

  uint16_t bios_lpt(int index) override {
    if (index < 0 || index > 2) return 0;
    const auto& p = ports_[static_cast<std::size_t>(index)];
    return p.fd >= 0 ? p.base : 0;
  }

 private:
  std::array<Port, 3> ports_{};
};

}  // namespace

std::unique_ptr<PortBackend> open_ppdev(const std::string& device, std::string* error) {
  auto ports = std::make_unique<PpdevPorts>();
  if (!device.empty()) {
    int index = 0;
    const auto pos = device.find_last_not_of("0123456789");
    // The trailing digits only choose the base address; the port still takes slot 0. With no base
    // from the kernel, /dev/parport1 appears as 0x278 at bios_lpt(0).
    if (pos != std::string::npos && pos + 1 < device.size()) index = std::stoi(device.substr(pos + 1));
    if (const int e = ports->add(0, device, base_of(index))) {
      if (error) *error = why(device, e);
      return nullptr;
    }
    return ports;
  }
  std::string first_failure;
  for (int i = 0; i < 3; ++i) {
    const std::string dev = "/dev/parport" + std::to_string(i);
    if (access(dev.c_str(), F_OK) != 0) continue;
    // A failing port does not stop the scan; the first reason is kept and reported only if no port
    // opens.
    if (const int e = ports->add(i, dev, base_of(i)))
      if (first_failure.empty()) first_failure = why(dev, e);
  }
  if (ports->empty()) {
    if (error) *error = first_failure.empty() ? why("/dev/parport0", ENOENT) : first_failure;
    return nullptr;
  }
  return ports;
}

}  // namespace platform
