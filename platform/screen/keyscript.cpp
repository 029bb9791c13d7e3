/*
 * Turns the text of a key script into commands and plays them as a key source. load_key_script
 * reads the file, parse_key_script checks it to the end before anything runs, and start_key_script
 * attaches a KeyScript in place of the one running. From then on the keyboard's polls drive it: a
 * command that offers bytes holds the script until key_taken has reported them all, and the next
 * wait counts from that moment. The sim validator has to be set before parsing, the sim handler
 * before a sim command is played.
 */
#include "platform/screen/keyscript.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "platform/runtime/clock.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/png.h"
#include "platform/files/quote.h"
#include "platform/files/files.h"
#include "platform/screen/graphics.h"
#include "platform/runtime/run.h"

namespace platform {
namespace {

constexpr uint64_t kMaxWaitMs = 24ull * 3600 * 1000;
constexpr std::size_t kMaxScriptBytes = std::size_t{16} << 20;

struct KeyName {
  const char* name;
  uint8_t code;
  // An extended key is sent as 0 and then its code, so Up becomes the two bytes 0 and 72.
  bool extended;
};

constexpr KeyName kKeyNames[] = {
    {"Enter", 13, false},       {"Esc", 27, false},          {"Space", 32, false},
    {"Backspace", 8, false},    {"Tab", 9, false},           {"Up", scan::kUp, true},
    {"Down", scan::kDown, true}, {"Left", scan::kLeft, true}, {"Right", scan::kRight, true},
    {"Home", scan::kHome, true}, {"End", scan::kEnd, true},   {"PgUp", scan::kPgUp, true},
    {"PgDn", scan::kPgDn, true}, {"Ins", scan::kIns, true},   {"Del", scan::kDel, true},
    {"F1", 59, true},           {"F2", 60, true},            {"F3", 61, true},
    {"F4", 62, true},           {"F5", 63, true},            {"F6", 64, true},
    {"F7", 65, true},           {"F8", 66, true},            {"F9", 67, true},
    {"F10", 68, true},          {"F11", scan::kF11, true},   {"F12", scan::kF12, true},
};

SimCommand& validator() {
  static SimCommand v;
  return v;
}

SimCommand& handler() {
  static SimCommand h;
  return h;
}

bool same_name(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7E).
bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Key bytes of one name; false when it is not a key.
bool key_bytes(std::string_view token, std::string& out) {
  // A single character stands for itself and keeps its case, while the names below match in either
  // case.
  if (token.size() == 1 && printable(token[0])) {
    out += token[0];
    return true;
  }
  for (const auto& k : kKeyNames) {
    if (!same_name(token, k.name)) continue;
    if (k.extended) out += '\0';
    out += static_cast<char>(k.code);
    return true;
  }
  return false;
}

// The words of a command line up to a comment.
std::vector<std::string> words(std::string_view rest) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_space(rest[i])) ++i;
    // A # opens a comment only at the start of a word: a#b stays one word. So "key #" names no
    // key, and "type #" is the way to send that character.
    if (i >= rest.size() || rest[i] == '#') break;
    std::size_t j = i;
    while (j < rest.size() && !is_space(rest[j])) ++j;
    out.emplace_back(rest.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ends_with_png(const std::string& name) {
  // More than four characters, so that something stands before the suffix: a.png passes, .png
  // alone does not.
  return name.size() > 4 && same_name(std::string_view(name).substr(name.size() - 4), ".png");
}

class KeyScript final : public KeySource {
 public:
  KeyScript(std::vector<ScriptCommand> commands, std::string file_name)
      : commands_(std::move(commands)), file_(quote_token(file_name)), ready_at_(now_us()) {}

  void poll() override { run_due(); }

  uint64_t next_due_us() const override {
    // With bytes still unread no clock time can move the script on, only the reader can.
    if (outstanding_ > 0) return kNever;
    return ready_at_;
  }

  void key_taken() override {
    // The last byte read restarts the clock: after "key Up" and "wait 500", with the second byte
    // read at 2.0 s, the next command is due at 2.5 s.
    if (outstanding_ > 0 && --outstanding_ == 0) ready_at_ = now_us();
  }

 private:
  void run_due() {
    while (outstanding_ == 0) {
      // Waits are folded into ready_at_ before the clock is looked at, so next_due_us() then gives
      // the time of the command after them. They add up, 200 and 300 making 500 ms, and a late
      // poll does not stretch them.
      if (next_ < commands_.size() && commands_[next_].kind == ScriptCommand::Kind::Wait) {
        ready_at_ += commands_[next_].wait_ms * 1000;
        ++next_;
        continue;
      }
      if (now_us() < ready_at_) return;
      // The end of the script is a quit due like any other command.
      if (next_ >= commands_.size()) end_run(0);
      // Relies on end_run not returning at the end of the script, where next_ would index past the
      // last command.
      const ScriptCommand& c = commands_[next_];
      // Moved on before the command runs, so that a command leading back into poll() is not run
      // twice.
      ++next_;
      switch (c.kind) {
        case ScriptCommand::Kind::Keys:
          for (char b : c.bytes) offer_key(static_cast<uint8_t>(b), this);
          // offer_key only queues, so no byte can be reported as read before this count is set.
          outstanding_ = static_cast<int>(c.bytes.size());
          break;
        case ScriptCommand::Kind::Click:
          offer_click(c.x, c.y, this);
          // The 0 and the click code; both have to be read before the script goes on.
          outstanding_ = 2;
          break;
        case ScriptCommand::Kind::Shot:
          shot(c);
          // A following wait counts from the finished picture, not from when the shot fell due.
          ready_at_ = now_us();
          break;
        case ScriptCommand::Kind::Sim:
          sim(c);
          ready_at_ = now_us();
          break;
        case ScriptCommand::Kind::Quit:
          end_run(0);
        // Waits are consumed at the top of the loop and do not get here.
        case ScriptCommand::Kind::Wait:
          break;
      }
    }
  }

  void shot(const ScriptCommand& c) const {
    std::string error;
    // A failed shot is reported with its script line and the script carries on.
    if (!save_png(shot_path(c.arg), &error))
      std::fprintf(stderr, "dmt31k: %s:%d: %s\n", file_.c_str(), c.line, error.c_str());
  }

  void sim(const ScriptCommand& c) const {
    std::string error;
    // Validator and handler are set separately, so a script that passed the parser can still find
    // no handler here.
    if (!handler()) {
      std::fprintf(stderr, "dmt31k: %s:%d: no simulated module to change\n", file_.c_str(), c.line);
    } else if (!handler()(c.arg, &error)) {
      std::fprintf(stderr, "dmt31k: %s:%d: %s\n", file_.c_str(), c.line, error.c_str());
    }
  }

  std::vector<ScriptCommand> commands_;
  std::string file_;  // as messages name it
  // Index of the command to run next; equal to the size once only the final quit is left.
  std::size_t next_ = 0;
  // Clock time in microseconds when the next command falls due; it counts only while outstanding_
  // is 0.
  uint64_t ready_at_;
  // Bytes offered and not yet read; the script stands still until this is back to 0.
  int outstanding_ = 0;
};

std::unique_ptr<KeyScript>& running() {
  static std::unique_ptr<KeyScript> script;
  return script;
}

}  // namespace

void set_sim_validator(SimCommand v) { validator() = std::move(v); }

void set_sim_handler(SimCommand h) { handler() = std::move(h); }

bool parse_key_script(std::string_view text, const std::string& file_name, std::vector<ScriptCommand>* commands,
                      std::string* error) {
  // Commands gather here first, so a bad line leaves the caller's list untouched.
  std::vector<ScriptCommand> out;
  int line_no = 0;
  // Returns false so that callers can return it directly; line_no is captured by reference and
  // names the line being parsed.
  auto bad = [&](const std::string& message) {
    if (error) *error = quote_token(file_name) + ":" + std::to_string(line_no) + ": " + message;
    return false;
  };
  while (!text.empty()) {
    ++line_no;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still parsed, and a final newline adds no empty line after
    // it.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Accepts files with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    const std::string_view command = line.substr(i, j - i);
    // Still starts with the separator, which type removes itself: with two blanks after type, the
    // second is typed.
    const std::string_view rest = line.substr(j);

    ScriptCommand c;
    c.line = line_no;
    // Handled before words() splits the rest, so that runs of blanks and # are typed as written.
    if (command == "type") {
      // The text starts after one separator; everything after it is typed.
      const std::string_view typed = rest.empty() ? rest : rest.substr(1);
      if (typed.empty()) return bad("type needs the text to type");
      for (char ch : typed)
        if (!printable(ch)) return bad("type: only printable ASCII characters can be typed");
      c.kind = ScriptCommand::Kind::Keys;
      c.bytes = std::string(typed);
      out.push_back(std::move(c));
      continue;
    }
    const auto args = words(rest);
    if (command == "wait") {
      // Nine digits hold the longest wait allowed, 86400000 ms, and keep stoull from overflowing.
      if (args.size() != 1 || args[0].size() > 9 ||
          !std::all_of(args[0].begin(), args[0].end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return bad("wait needs one time in milliseconds, e.g. wait 500");
      c.kind = ScriptCommand::Kind::Wait;
      c.wait_ms = std::stoull(args[0]);
      if (c.wait_ms > kMaxWaitMs) return bad("wait longer than a day");
    } else if (command == "key") {
      if (args.empty()) return bad("key needs at least one key name");
      c.kind = ScriptCommand::Kind::Keys;
      for (const auto& a : args)
        if (!key_bytes(a, c.bytes))
          return bad("unknown key '" + quote_token(a) +
                     "' (Enter Esc Space Backspace Tab Up Down Left Right Home End PgUp PgDn Ins Del F1..F12, "
                     "or one printable character)");
    } else if (command == "shot") {
      if (args.size() != 1 || !ends_with_png(args[0])) return bad("shot needs one file name ending in .png");
      // A name inside the shots folder: a script cannot write elsewhere.
      if (args[0].find('/') != std::string::npos || args[0].find("..") != std::string::npos)
        return bad("a shot is a file name inside the shots folder, without / or ..");
      c.kind = ScriptCommand::Kind::Shot;
      c.arg = args[0];
    } else if (command == "sim") {
      if (args.empty()) return bad("sim needs what to change, e.g. sim carrier off");
      c.kind = ScriptCommand::Kind::Sim;
      // Words are joined by single blanks, so validator and handler see the same text however the
      // line was spaced.
      for (const auto& a : args) c.arg += (c.arg.empty() ? "" : " ") + a;
      if (!validator()) return bad("sim needs the simulated module (--port=sim)");
      std::string why;
      // Checked while parsing, so a mistake late in the script shows before its first key is sent.
      if (!validator()(c.arg, &why)) return bad(why.empty() ? "bad sim command '" + quote_token(c.arg) + "'" : why);
    } else if (command == "click") {
      auto coordinate = [](const std::string& a, int max, int& out) {
        // At most three digits, so stoi cannot throw; 640 gets this far and fails the range test.
        if (a.empty() || a.size() > 3 || !std::all_of(a.begin(), a.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
          return false;
        out = std::stoi(a);
        return out <= max;
      };
      if (args.size() != 2 || !coordinate(args[0], 639, c.x) || !coordinate(args[1], 479, c.y))
        return bad("click needs a screen position X Y, 0..639 and 0..479, e.g. click 70 140");
      c.kind = ScriptCommand::Kind::Click;
    } else if (command == "quit") {
      if (!args.empty()) return bad("quit takes nothing after it");
      c.kind = ScriptCommand::Kind::Quit;
    } else {
      return bad("unknown command '" + quote_token(command) + "' (wait, key, type, shot, sim, click, quit)");
    }
    out.push_back(std::move(c));
  }
  if (commands) *commands = std::move(out);
  return true;
}

bool load_key_script(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = quote_token(path) + ": cannot read the key script: " + why;
    return false;
  };
  // A regular file only: a FIFO would block, a device might never end.
  const int fd = open_regular(path.c_str());
  if (fd < 0) return fail(errno == EINVAL ? "not a regular file" : std::strerror(errno));
  std::string text;
  char chunk[1 << 16];
  int read_error = 0;
  bool too_large = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Kept now, because close() below may change errno.
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    // Tested before appending, so text stays within the limit; a file of exactly 16 MiB is still
    // accepted.
    if (text.size() + static_cast<std::size_t>(n) > kMaxScriptBytes) {
      too_large = true;  // also a file that grows while it is read
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (read_error) return fail(std::strerror(read_error));
  if (too_large) return fail("larger than 16 MiB");
  std::vector<ScriptCommand> commands;
  // The parser's message already names file and line, so it is passed on without fail().
  if (!parse_key_script(text, path, &commands, error)) return false;
  // Reached only with a fully parsed script, so a bad file leaves the one already running in
  // place.
  start_key_script(std::move(commands), path);
  return true;
}

void start_key_script(std::vector<ScriptCommand> commands, const std::string& file_name) {
  auto& script = running();
  // Detached before the assignment below destroys it, or the keyboard would poll a dangling
  // pointer. Bytes it had offered can still be read.
  if (script) detach_key_source(script.get());
  script = std::make_unique<KeyScript>(std::move(commands), file_name);
  attach_key_source(script.get());
}

}  // namespace platform
