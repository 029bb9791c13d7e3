// Any byte string as a key script, and as the value of every "--" option:
// the parsers must refuse or accept it without touching memory they do not
// own, and any message they give stays one short printable line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "platform/screen/keyscript.h"
#include "platform/files/quote.h"
#include "sim/module.h"
#include "sim/slave.h"

namespace {

// A message is one line of bounded length, printable throughout.
void check_message(const std::string& message) {
  // The longest fixed text around a quoted token is well under this.
  if (message.size() > 4 * platform::kQuoteMax + 200) std::abort();
  for (char c : message)
    if (c < 0x20 || c > 0x7E) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::set_sim_validator(sim::Module::check_command);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<platform::ScriptCommand> commands;
  std::string error;
  if (!platform::parse_key_script(text, "fuzz.keys", &commands, &error)) check_message(error);

  // An argument is a C string: it ends at the first NUL.
  const std::string value(text.substr(0, text.find('\0')));
  for (const app::OptionRow& row : app::option_rows()) {
    const std::string name(row.name);
    for (const std::string& arg : {name + "=" + value, name + value}) {
      char prog[] = "dmt31k";
      std::string copy = arg;
      char* argv[] = {prog, copy.data(), nullptr};
      app::Options options;
      error.clear();
      if (!app::parse_options(2, argv, options, error)) {
        check_message(error);
        continue;
      }
      if (!options.carriers.empty()) {
        std::vector<sim::Transponder> carriers;
        if (!sim::parse_carriers(options.carriers, carriers, &error)) check_message(error);
      }
    }
  }
  return 0;
}
