// Device-type errors of file operations (EIO, ENXIO, ENODEV, ENOMEDIUM, EROFS
// and their kin) are reported to one installed handler, as a DOS critical-error
// handler would be called; the failing operation then returns its error.
#pragma once

namespace platform {

// The handler's arguments mirror a critical-error call (device error code,
// error code, device header); this platform passes the errno value as errcode.
using DeviceErrorHandler = int (*)(unsigned deverror, unsigned errcode, unsigned* devhdr);

void set_device_error_handler(DeviceErrorHandler handler);

// True for the errno values that count as device errors.
bool is_device_error(int errno_value);

// Calls the handler when errno_value is a device error; returns whether it was.
bool report_if_device_error(int errno_value);

}  // namespace platform
