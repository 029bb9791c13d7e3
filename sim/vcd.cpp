#include "sim/vcd.h"

#include <algorithm>
#include <cinttypes>

#include "platform/files/output.h"

namespace sim {
namespace {
// One-character identifiers, as most dumpers use.
constexpr char kScl = '!';
constexpr char kSda = '"';
constexpr char kRst = '#';

char level(bool high) { return high ? '1' : '0'; }

constexpr uint64_t kBitNs = 10000;
}  // namespace

// A failed write is named once; the dump then stops.
void VcdWriter::check(int result) {
  if (file_ && !platform::output_written(file_, result)) file_ = nullptr;
}

void VcdWriter::open(std::FILE* file, Lines lines, bool rst) {
  file_ = file;
  lines_ = lines;
  rst_ = rst;
  last_ns_ = 0;
  if (!file_) return;
  check(std::fprintf(file_,
               "$date dmt31k simulated module $end\n"
               "$version dmt31k $end\n"
               "$timescale 1ns $end\n"
               "$scope module bus $end\n"
               "$var wire 1 %c scl $end\n"
               "$var wire 1 %c sda $end\n"
               "$var wire 1 %c rst $end\n"
               "$upscope $end\n"
               "$enddefinitions $end\n"
               "#0\n"
               "$dumpvars\n"
               "%c%c\n%c%c\n%c%c\n"
               "$end\n",
               kScl, kSda, kRst, level(lines.scl), kScl, level(lines.sda), kSda, level(rst), kRst));
}

void VcdWriter::record(Lines lines, bool rst, uint64_t t_ns) {
  if (!file_) return;
  if (lines == lines_ && rst == rst_) return;
  last_ns_ = std::max(t_ns, last_ns_ + 1);
  // One write per change, so that a failed write stops the dump cleanly.
  char text[64];
  int n = std::snprintf(text, sizeof text, "#%" PRIu64 "\n", last_ns_);
  auto add = [&](bool high, char id) { n += std::snprintf(text + n, sizeof text - n, "%c%c\n", level(high), id); };
  if (lines.scl != lines_.scl) add(lines.scl, kScl);
  if (lines.sda != lines_.sda) add(lines.sda, kSda);
  if (rst != rst_) add(rst, kRst);
  check(std::fputs(text, file_) < 0 ? -1 : 0);
  lines_ = lines;
  rst_ = rst;
}

void VcdWriter::mark_end(uint64_t t_ns) {
  if (!file_) return;
  // Always a stamp at least one bus bit (10 us at 100 kHz) after the last
  // change: a decoder reads a change at the final stamp as none, and one
  // that samples the file coarsely needs the last level held that long.
  last_ns_ = std::max(t_ns, last_ns_ + kBitNs);
  check(std::fprintf(file_, "#%" PRIu64 "\n", last_ns_));
  if (file_) check(std::fflush(file_) == 0 ? 0 : -1);
}

}  // namespace sim
