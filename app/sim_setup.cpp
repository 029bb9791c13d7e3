#include "app/sim_setup.h"

namespace app {

std::unique_ptr<sim::Module> build_sim(const Options& o, std::string* error) {
  std::vector<sim::Transponder> carriers = sim::default_transponders();
  if (!o.carriers.empty() && !sim::parse_carriers(o.carriers, carriers, error)) return nullptr;
  sim::ModuleOptions mo;
  // The tool never routes an SP5055 through the repeater: unless told
  // otherwise, the simulated one sits where the tool reaches it.
  mo.tuner_through = o.tuner_given ? o.tuner_through : !o.pll_sp5055;
  mo.lpt = o.lpt;
  mo.module_lpt = o.module_lpt;
  auto tuner = o.pll_sp5055 ? sim::make_sp5055() : sim::make_sp5659();
  return std::make_unique<sim::Module>(mo, std::move(tuner), sim::make_signal(std::move(carriers), o.seed));
}

}  // namespace app
