// The channel a figure changes: the Es/N0, the level and the frequency of
// the signal the module receives. Either the simulated module, which the
// tool sets directly, or an external SCPI signal generator or noise source
// on TCP, driven by command templates, each command followed by *OPC? and
// checked with SYST:ERR?.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace merit {

enum class Setting { EsN0, Level, Frequency, SymbolRate };

class Channel {
 public:
  virtual ~Channel() = default;
  // "sim" or "tcp:HOST:PORT", for messages.
  virtual const std::string& name() const = 0;
  // Sets one quantity (dB, dBm, MHz) and returns once the channel has it:
  // "" then, else one line saying what failed.
  virtual std::string set(Setting what, double value) = 0;
};

// The simulated module's channel: `sim_command` is the module's key-script
// `sim` command ("esn0 DB", "level DBM").
using SimCommand = std::function<bool(const std::string& what, std::string* why)>;
std::unique_ptr<Channel> make_sim_channel(SimCommand sim_command);

// The command templates of an external instrument: {db}, {dbm}, {mhz} and
// {msps} stand for the value. An empty template: the instrument does not set it.
struct Templates {
  std::string cn = "NOIS:CN {db}";
  std::string level = "POW {dbm}";
  std::string freq = "FREQ {mhz}MHZ";
  std::string sr = "SYMB {msps}E6";  // the carrier's symbol rate, in MS/s
  int timeout_ms = 5000;              // how long each answer is awaited
};

// The templates file: lines `cn = "..."`, `level = "..."`, `freq = "..."`, `sr = "..."`,
// `timeout_ms = N` (100..600000), blank lines and # comments; a key left out
// keeps its default. False with
// "FILE:LINE: reason".
bool parse_templates(const std::string& text, const std::string& file, Templates* out, std::string* error);

// The command a template makes of a value.
std::string fill_template(const std::string& templ, Setting what, double value);

// Connects to "tcp:HOST:PORT" (HOST a name or address). Every answer is
// awaited at most timeout_ms. nullptr with *error when it cannot connect.
std::unique_ptr<Channel> connect_tcp_channel(const std::string& address, const Templates& templates, int timeout_ms,
                                             std::string* error);

}  // namespace merit
