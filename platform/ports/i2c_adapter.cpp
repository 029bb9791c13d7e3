/*
 * Holds the one optional I2C adapter and an independent transfer trace flag; installing an adapter
 * destroys the previous one, which ends earlier pointers from i2c_adapter().
 */
#include "platform/ports/i2c_adapter.h"

namespace platform {
namespace {
std::unique_ptr<I2cAdapter>& slot() {
  static std::unique_ptr<I2cAdapter> adapter;
  return adapter;
}
bool g_transfer_trace = false;
}  // namespace

void set_i2c_adapter(std::unique_ptr<I2cAdapter> adapter) { slot() = std::move(adapter); }

I2cAdapter* i2c_adapter() { return slot().get(); }

void set_transfer_trace(bool on) { g_transfer_trace = on; }

bool transfer_trace() { return g_transfer_trace; }

}  // namespace platform
