// --metrics: the page started for this run, labelled with its port and
// bench name, stopped at the end of the run.
#pragma once
#include <string>

#include "app/options.h"

namespace app {

// False with a one-line message when the address cannot be listened on.
bool start_metrics_page(const Options& options, std::string* error);

// The port label: "sim", "ppdev", the device, "gpio:CHIP" or "i2c:DEVICE".
std::string port_label(const Options& options);

}  // namespace app
