#include "sim/vcd.h"

#include <algorithm>
#include <cinttypes>

namespace sim {
namespace {
// One-character identifiers, as most dumpers use.
constexpr char kScl = '!';
constexpr char kSda = '"';
constexpr char kRst = '#';

char level(bool high) { return high ? '1' : '0'; }
}  // namespace

void VcdWriter::open(std::FILE* file, Lines lines, bool rst) {
  file_ = file;
  lines_ = lines;
  rst_ = rst;
  last_ns_ = 0;
  if (!file_) return;
  std::fprintf(file_,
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
               kScl, kSda, kRst, level(lines.scl), kScl, level(lines.sda), kSda, level(rst), kRst);
}

void VcdWriter::record(Lines lines, bool rst, uint64_t t_us) {
  if (!file_) return;
  if (lines == lines_ && rst == rst_) return;
  last_ns_ = std::max(t_us * 1000, last_ns_ + 1);
  std::fprintf(file_, "#%" PRIu64 "\n", last_ns_);
  if (lines.scl != lines_.scl) std::fprintf(file_, "%c%c\n", level(lines.scl), kScl);
  if (lines.sda != lines_.sda) std::fprintf(file_, "%c%c\n", level(lines.sda), kSda);
  if (rst != rst_) std::fprintf(file_, "%c%c\n", level(rst), kRst);
  lines_ = lines;
  rst_ = rst;
}

void VcdWriter::mark_end(uint64_t t_us) {
  if (!file_ || t_us * 1000 <= last_ns_) return;
  last_ns_ = t_us * 1000;
  std::fprintf(file_, "#%" PRIu64 "\n", last_ns_);
  std::fflush(file_);
}

}  // namespace sim
