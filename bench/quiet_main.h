// The benchmarks' main: Google Benchmark's own, with one line less. The
// library (Debian's build) prints "Library was built as DEBUG" in every
// program's context block; the benchmarks measure the tool, not the library,
// so the console reporter here drops that line and keeps the rest. Any other
// --benchmark_format gets the library's own reporter.
#pragma once
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>

namespace dmt_bench {

class QuietConsoleReporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context& context) override {
    std::ostringstream text;
    std::ostream* err = &GetErrorStream();
    SetErrorStream(&text);
    const bool ok = ConsoleReporter::ReportContext(context);
    SetErrorStream(err);
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);)
      if (line.find("Library was built as DEBUG") == std::string::npos) *err << line << '\n';
    return ok;
  }
};

inline int run(int argc, char** argv) {
  bool console = true;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0) console = std::strcmp(argv[i] + 19, "console") == 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    QuietConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace dmt_bench

#define DMT_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return dmt_bench::run(argc, argv); }
