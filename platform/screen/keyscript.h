// Key scripts: a run driven by a file of commands instead of a person.
//
//   wait MS        the next command is due MS ms of clock time after the one before it was done
//   key NAME...    offer keys: Enter Esc Space Backspace Tab Up Down Left Right Home End
//                  PgUp PgDn Ins Del F1..F12 (any letter case), or one printable character
//   type TEXT      offer each character of TEXT (the rest of the line, spaces included)
//   shot FILE.png  save the screen under the shots folder
//   sim WHAT       change the simulated module (checked by the installed validator)
//   quit           end the run at once
//   # comment      also after the words of any command but type (so "#" is typed with type)
//
// Each command is due once every command before it is done (its keys read)
// and the waits before it have passed. Keys are offered when due; shot and sim
// run when due at a keyboard poll, a key read or inside a millisecond wait
// that spans their time. After the last command the run ends as with quit
// (platform::end_run(0)).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ScriptCommand {
  enum class Kind { Wait, Keys, Shot, Sim, Quit, Click };
  Kind kind = Kind::Quit;
  int line = 0;
  uint64_t wait_ms = 0;  // Wait
  std::string bytes;     // Keys: the key bytes in order (extended keys as 0, scan code)
  std::string arg;       // Shot: file name; Sim: what to change
  int x = 0, y = 0;      // Click: the screen position (640 x 480)
};

// Both take the text after "sim " and return false with a message on error.
using SimCommand = std::function<bool(const std::string& what, std::string* error)>;
// Checks a sim line at load time; without a validator sim lines are refused.
void set_sim_validator(SimCommand validator);
// Carries a sim line out when it is due.
void set_sim_handler(SimCommand handler);

// Parses a whole script; on the first bad line: false and "FILE:LINE: message".
bool parse_key_script(std::string_view text, const std::string& file_name, std::vector<ScriptCommand>* commands,
                      std::string* error);

// Reads and parses the file and starts it as a key source (the first wait
// counts from now). On error: false, *error = "FILE:LINE: message" or
// "FILE: cannot read ..."; the caller exits with status 2.
bool load_key_script(const std::string& path, std::string* error);

// Starts parsed commands as the key source (replaces a running script).
void start_key_script(std::vector<ScriptCommand> commands, const std::string& file_name);

}  // namespace platform
