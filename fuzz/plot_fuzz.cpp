// Any byte string as a saved log or sweep drawn by --plot: the readers and
// the chart code behind them must refuse it or draw it without touching
// memory they do not own, and end with a usage status or a drawn picture.
// The first byte picks the header put before the rest (a log's, a sweep's,
// either after a byte-order mark, or none), so that most inputs reach the
// rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/options.h"
#include "app/plot.h"
#include "fuzz/harness.h"
#include "measurement/log.h"
#include "platform/screen/stderr_quiet.h"
#include "spectrum/sweep.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::enter_scratch_dir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  std::string text;
  const uint8_t pick = bytes[0];
  if (pick & 4) text = "\xEF\xBB\xBF";
  switch (pick & 3) {
    case 0: text += measurement::kLogHeader; text += '\n'; break;
    case 1: text += spectrum::kSweepHeader; text += '\n'; break;
    default: break;
  }
  text.append(reinterpret_cast<const char*>(bytes + 1), size - 1);
  // --plot reads a file by name, as a user's run does.
  std::FILE* f = std::fopen("input.csv", "wb");
  if (!f) std::abort();
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();

  fuzz::reset_tool_state();
  app::Options o;
  o.plot = "input.csv";
  // A picture that cannot be saved ends the run right after the drawing,
  // before the PNG encoder (not this tool's code) spends its time.
  o.png = "no-such-folder/out.png";
  const int status = platform::with_stderr_quiet([&] { return app::run_plot(o); });
  if (status != 2 && status != 3) std::abort();  // refused as a usage error, or drawn
  return 0;
}
