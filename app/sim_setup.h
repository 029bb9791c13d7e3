// Builds the simulated module the command line asks for: the synthesizer
// model, the signal model and the port table.
#pragma once
#include <memory>
#include <string>

#include "app/options.h"
#include "sim/module.h"

namespace app {

std::unique_ptr<sim::Module> build_sim(const Options& options, std::string* error);

}  // namespace app
