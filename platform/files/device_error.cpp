/*
 * Sorts errno values into device errors and others and hands the device ones to a single
 * process-wide handler, whose return value is ignored; with none installed they are still
 * recognised.
 */
#include "platform/files/device_error.h"

#include <cerrno>

namespace platform {
namespace {
DeviceErrorHandler g_handler = nullptr;
}

void set_device_error_handler(DeviceErrorHandler handler) { g_handler = handler; }

bool is_device_error(int e) {
  switch (e) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EMEDIUMTYPE:
    case EROFS:
    case ENOTBLK:
      return true;
    default:
      return false;
  }
}

bool report_if_device_error(int e) {
  if (!is_device_error(e)) return false;
  if (g_handler) {
    unsigned header = 0;
    g_handler(0, static_cast<unsigned>(e), &header);
  }
  return true;
}

}  // namespace platform
