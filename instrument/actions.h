// What the instrument's commands do to the tool, each as the menus do it
// (and told to the log as from the menus). Called only at rest (between
// monitoring passes or while a key is awaited), never inside a transaction.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "control/merit_runs.h"
#include "measurement/reading.h"

namespace instrument {

// The reading of the last monitoring pass: the one place the instrument
// takes the boards' values from.
measurement::Reading current_reading();

// The main menu stands at its top column (no form, sub-menu or other
// screen open): settings may act.
bool front_panel_free();
// The run has reached its main menu (the start-up is done), whatever stands
// on the screen now.
bool started_up();
// The diagnosis has read the demodulator's identity (*IDN? can answer).
bool identity_read();
// The start-up has tuned its frequency (FREQ? means the tuner's).
bool start_up_tuned();

// Each returns an empty string on success, else the reason (for -200): a
// value the device refused, or a device that did not acknowledge.
std::string tune_mhz(double mhz);                // 950..2150, as the Frequency form
std::string set_symbol_rate(double baud);        // as the Symb Rate form
std::string write_register(int addr, int value);  // through the shadow, as the register forms
std::string read_register(int addr, int* value);  // from the chip
std::string read_all_registers(unsigned char* bytes);  // 0x00..0x34 from the chip
void copy_shadow(unsigned char* bytes);                 // 0x00..0x34 as the tool holds them
std::string reset_to_start_up();                 // *RST
std::string save_setup(const std::string& file);  // "name.cnf", checked by the caller
std::string load_setup(const std::string& file);

double current_rx_mhz();
double current_symbol_rate_baud();
bool register_writable(int addr);
constexpr int kRegisterCount = 0x35;

// The sweep / blind scan CSV over the range (text "A:B:S" or empty for the
// whole band); the symbol rate and the tuner are put back afterwards.
// nullopt with *why when the range is refused; the CSV with *why set when
// every row failed (then it holds nothing measured).
std::optional<std::string> sweep_csv(const std::string& range, bool blind, std::string* why);

// The figures of merit on the module as it stands (control/merit_runs.h), as
// the --threshold, --lock-stats and --capture CSV; whatever a figure changes
// (the tuning, the symbol rate, the error counter, the carrier's Es/N0) is
// put back afterwards. nullopt with *why when it failed or nothing locked.
// The simulated module's change (`sim esn0 DB`) and its Es/N0 now.
using SimChange = std::function<bool(const std::string& what, std::string* why)>;
using SimEsN0 = std::function<double()>;
// The threshold of the carrier tuned, or of the one at mhz (at baud, or the
// symbol rate set), the channel the simulated module's Es/N0.
std::optional<std::string> threshold_csv(std::optional<double> mhz, std::optional<double> baud, const SimChange& sim,
                                         const SimEsN0& esn0_now, std::string* why);
// n acquisitions of the carrier tuned (every try's row).
std::optional<std::string> lock_tries_csv(int n, bool by_reset, std::string* why);
// The capture map around the carrier tuned (every cell's row).
std::optional<std::string> capture_csv(const merit_runs::CaptureGrid& grid, std::string* why);
// The level sweep of the carrier tuned, from_dbm to to_dbm in steps of
// step_db, the channel the simulated module's level (level_now its dBm now,
// put back afterwards): the --level-sweep calibration file (agc1,level_dbm).
std::optional<std::string> level_cal_csv(double from_dbm, double to_dbm, double step_db, const SimChange& sim,
                                         const std::function<double()>& level_now, std::string* why);

// The screen as PNG bytes.
std::optional<std::string> screen_png(std::string* why);

// "name" as the File form takes it (1..8 letters or digits, not a start-up
// file's name): the file name "name.cnf", or nullopt.
std::optional<std::string> setup_file_name(const std::string& name);
// The set-up names in the current folder, quoted and comma-separated.
std::string setup_catalogue();

// The demodulator, the tuner or the bus does not answer (the error flags).
bool device_failure();
// The bus lines' test of the diagnosis (on an adapter: a transfer goes through).
bool line_test_passes();
// The demodulator's identity byte reads as the diagnosis expects it.
bool identity_check_passes();

// The boards' running averages: how many passes' samples each mean takes.
struct AverageLengths {
  int snr, ber, offset;
};
AverageLengths average_lengths();
// One counting period of the bit-error counter, ms: what paces the passes.
int counting_period_ms();

// "STV0299 A1+SP5659".
std::string device_identity();

}  // namespace instrument
