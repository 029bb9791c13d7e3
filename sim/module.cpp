/*
 * Turns port writes and script lines into changes on one simulated bus and its chips. A write goes
 * through out(), which latches the byte and hands the combined driving bits to the bus; in() gives
 * back the latches or the bus status. Script lines go through parse(), which fills a Command
 * without touching the module, and command() then applies it to the demodulator, the tuner, the
 * signal model or the bus. A chip that resets or disappears in mid-transfer must also be abandoned
 * on its segment, so those paths work on the chip first and the bus second.
 */
#include "sim/module.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/files/quote.h"
#include "sim/power.h"

namespace sim {
namespace {

// The port bits that drive the bus: data bit 7 (1 pulls SDA low), control
// bit 3 (SCL) and bit 0 (reset), where Bus::drive() takes them.
constexpr uint8_t kDataOutputs = Bus::kSdaLow;
constexpr uint8_t kControlOutputs = Bus::kScl | Bus::kRst;
// out() ORs both latches into one byte, so a shared bit would let one port register move the
// other's line.
static_assert((kDataOutputs & kControlOutputs) == 0);

// Splits at white space, so blanks around or between words don't matter and no returned word is
// empty.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

enum class Target { Demod, Tuner, Lock, Bus, Carrier, Inport, Reg, Esn0, Msps, Level };

// A checked script line. Fields a target does not use stay 0.
struct Command {
  Target target;
  int value;  // on/off as 1/0, the bit, the BusFault, or the register byte
  int sub = 0;  // Reg: the sub-address
  double db = 0;  // Esn0 (dB), Level (dBm)
};

// "0x1f" or "31"; false for anything else or a number above max.
bool small_number(const std::string& text, int max, int& out) {
  // A bare "0x" is too short to count as hex; it is read as decimal and fails at the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Four digits at most keep v within int: the largest is 0xFFFF, 65535. Leading zeros count, so
  // "00031" is refused.
  if (digits.empty() || digits.size() > 4) return false;
  int v = 0;
  for (char ch : digits) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + d;
  }
  if (v > max) return false;
  out = v;
  return true;
}

// Writes c only on success. error may be null, which is how valid_command() asks for a plain yes
// or no.
bool parse(const std::string& what, Command& c, std::string* error) {
  const auto w = words(what);
  auto bad = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!w.empty() && w[0] == "reg") {
    // The chip's own register file, changed behind the program's back.
    int sub = 0, value = 0;
    // The highest sub-address is 0x3C - 1 = 59: "reg 0x3b 255" gives sub 59 and value 255, while
    // "reg 60 0" is refused.
    if (w.size() != 3 || !small_number(w[1], static_cast<int>(Demod::kRegisters) - 1, sub) ||
        !small_number(w[2], 0xFF, value))
      return bad("sim reg: expected SUB VALUE (sub-address 0x00..0x3b, byte 0x00..0xff), got \"" + what + "\"");
    c = {Target::Reg, value, sub};
    return true;
  }
  if (w.size() != 2) return bad("sim: expected WHAT VALUE, got \"" + what + "\"");
  const std::string& v = w[1];
  auto on_off = [&](Target t) {
    if (v != "on" && v != "off") return bad("sim " + w[0] + ": expected on or off, got \"" + v + "\"");
    c = {t, v == "on" ? 1 : 0};
    return true;
  };
  if (w[0] == "demod") return on_off(Target::Demod);
  if (w[0] == "tuner") return on_off(Target::Tuner);
  if (w[0] == "lock") return on_off(Target::Lock);
  if (w[0] == "carrier") return on_off(Target::Carrier);
  if (w[0] == "inport") {
    if (v != "0" && v != "1") return bad("sim inport: expected 0 or 1, got \"" + v + "\"");
    c = {Target::Inport, v == "1" ? 1 : 0};
    return true;
  }
  if (w[0] == "esn0") {
    char* end = nullptr;
    const double db = std::strtod(v.c_str(), &end);
    // *end catches trailing text such as "12dB". strtod also accepts "nan", which would pass both
    // range comparisons, hence the isfinite test.
    if (v.empty() || *end != '\0' || !std::isfinite(db) || db < -10 || db > 40)
      return bad("sim esn0: expected dB from -10 to 40, got \"" + v + "\"");
    c = {Target::Esn0, 0, 0, db};
    return true;
  }
  if (w[0] == "sr") {
    char* end = nullptr;
    const double msps = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(msps) || msps < 0.1 || msps > 100)
      return bad("sim sr: expected MS/s from 0.1 to 100, got \"" + v + "\"");
    // The symbol rate in MS/s travels in the db field; command() reads it from there for Msps.
    c = {Target::Msps, 0, 0, msps};
    return true;
  }
  if (w[0] == "level") {
    char* end = nullptr;
    const double dbm = std::strtod(v.c_str(), &end);
    // The limits come from sim/power.h but the message spells them out, so the two have to change
    // together.
    if (v.empty() || *end != '\0' || !std::isfinite(dbm) || dbm < power::lowest_input_dbm || dbm > power::highest_input_dbm)
      return bad("sim level: expected dBm from -100 to 0, got \"" + v + "\"");
    c = {Target::Level, 0, 0, dbm};
    return true;
  }
  if (w[0] == "bus") {
    BusFault f;
    if (v == "ok")
      f = BusFault::Ok;
    else if (v == "sda-low")
      f = BusFault::SdaLow;
    else if (v == "scl-low")
      f = BusFault::SclLow;
    else if (v == "open")
      f = BusFault::Open;
    else
      return bad("sim bus: expected ok, sda-low, scl-low or open, got \"" + v + "\"");
    c = {Target::Bus, static_cast<int>(f)};
    return true;
  }
  return bad("sim: unknown \"" + w[0] + "\" (demod, tuner, lock, bus, carrier, inport, reg, esn0, sr or level)");
}

}  // namespace

// demod_ takes raw pointers from tuner_ and signal_, so the header must declare those two before
// it. The bus callbacks capture this, which ties them to this very object.
Module::Module(const ModuleOptions& options, std::unique_ptr<Tuner> tuner,
               std::unique_ptr<SignalModel> signal)
    : options_(options),
      tuner_(std::move(tuner)),
      signal_(std::move(signal)),
      demod_(signal_.get(), tuner_.get()),
      bus_([this] { return demod_.repeater_on(); }, [this] { on_reset(); }) {
  // module_lpt counts from 1: LPT 1 takes lpt[0], by default 0x378. Outside 1..3, base_ stays 0
  // and the module answers on no port.
  if (options_.module_lpt >= 1 && options_.module_lpt <= 3)
    base_ = options_.lpt[static_cast<std::size_t>(options_.module_lpt - 1)];
  tuner_segment_ = options_.tuner_through ? Bus::Secondary : Bus::Main;
  bus_.attach(Bus::Main, &demod_);
  if (tuner_) bus_.attach(tuner_segment_, tuner_.get());
}

// The files may be closed by now, so nothing is written here: flush_trace() is
// the end-of-run call.
Module::~Module() = default;

// The bus calls this on a reset. A transfer the demodulator was taking part in cannot go on after
// it, but one with another chip on the main bus is left alone.
void Module::on_reset() {
  demod_.reset();
  if (bus_.selected(Bus::Main) == &demod_) bus_.abandon(Bus::Main);
}

void Module::out(unsigned addr, uint8_t value) {
  // With base_ 0, addresses 0 and 2 would otherwise match the latches.
  if (base_ == 0) return;
  if (addr == base_) {
    data_ = value;
  } else if (addr == base_ + 2) {
    control_ = value;
  } else {
    return;  // the status register takes no writes
  }
  // Both latches go out together, so a write to one register keeps the lines held by the other.
  // Data 0xFF with control 0x09 drives 0x89.
  bus_.drive(static_cast<uint8_t>((data_ & kDataOutputs) | (control_ & kControlOutputs)));
}

uint8_t Module::in(unsigned addr) {
  if (base_ != 0) {
    if (addr == base_ + 1) return bus_.status();
    // The latches read back whole, including bits that drive nothing.
    if (addr == base_) return data_;
    if (addr == base_ + 2) return control_;
  }
  return platform::kAbsentStatus;
}

// Counts from 0, unlike module_lpt.
uint16_t Module::bios_lpt(int index) {
  if (index < 0 || index > 2) return 0;
  return options_.lpt[static_cast<std::size_t>(index)];
}

bool Module::valid_command(const std::string& what) {
  Command c{};
  return parse(what, c, nullptr);
}

bool Module::check_command(const std::string& what, std::string* why) {
  if (valid_command(what)) return true;
  if (why) *why = "unknown sim change '" + platform::quote_token(what) + "'";
  return false;
}

// A malformed line fails before anything changes. A well-formed one can still fail here, when the
// model it needs is absent or no carrier is near the tuner.
bool Module::command(const std::string& what, std::string* error) {
  Command c{};
  if (!parse(what, c, error)) return false;
  auto fail = [&](const std::string& why) {
    if (error) *error = "sim " + what + ": " + why;
    return false;
  };
  const bool on = c.value != 0;
  switch (c.target) {
    case Target::Demod:
      demod_.set_present(on);
      if (!on && bus_.selected(Bus::Main) == &demod_) bus_.abandon(Bus::Main);
      bus_.settle();  // a reset drops the repeater
      return true;
    case Target::Tuner:
    case Target::Lock:
      if (!tuner_) return fail("this module has no synthesizer");
      if (c.target == Target::Lock) {
        // The sense is inverted: "lock off" means the tuner never locks.
        tuner_->set_never_lock(!on);
        return true;
      }
      tuner_->set_absent(!on);
      // Only a transfer with the tuner itself is dropped, on whichever segment it was attached to.
      if (!on && bus_.selected(tuner_segment_) == tuner_.get()) bus_.abandon(tuner_segment_);
      return true;
    case Target::Bus:
      bus_.set_fault(static_cast<BusFault>(c.value));
      return true;
    case Target::Reg:
      set_demod_reg(static_cast<uint8_t>(c.sub), static_cast<uint8_t>(c.value));
      return true;
    case Target::Carrier:
    case Target::Inport:
      if (!signal_) return fail("this module has no signal model");
      if (c.target == Target::Carrier)
        signal_->set_carrier(on);
      else
        signal_->set_inport(c.value);
      return true;
    case Target::Esn0:
      if (!signal_ || !tuner_) return fail("this module has no signal model");
      // The carrier is picked by the oscillator frequency now, so the same line can change another
      // carrier after a retune.
      if (!signal_->set_esn0(tuner_->lo_hz(), c.db)) return fail("no carrier where the tuner is");
      return true;
    case Target::Msps:
      if (!signal_ || !tuner_) return fail("this module has no signal model");
      if (!signal_->set_msps(tuner_->lo_hz(), c.db)) return fail("no carrier where the tuner is");
      return true;
    case Target::Level:
      if (!signal_ || !tuner_) return fail("this module has no signal model");
      if (!signal_->set_level(tuner_->lo_hz(), c.db)) return fail("no carrier where the tuner is");
      return true;
  }
  return false;
}

}  // namespace sim
