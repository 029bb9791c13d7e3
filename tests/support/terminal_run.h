// Runs a program on a pseudo-terminal of its own, as at a shell: what the
// terminal showed, the status, and the wall time the run took.
#pragma once
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/run_binary.h"

struct TerminalRun {
  int status = -1;       // exit status, -1 when it did not exit normally
  std::string terminal;  // all the terminal showed
  std::string out;       // stdout, when it went to a file
  double seconds = 0;
};

struct OnTerminal {
  std::string stdout_path;     // stdout into this file; empty: on the terminal too
  std::string prompt, answer;  // answer typed once prompt has shown (prompt empty: nothing typed)
  int quiet_s = 60;            // a terminal silent this long: the run is taken as hung
};

// Reads the terminal until the program closes it (EIO once it has ended) or
// it stays silent for quiet_s; a run that does not end within 20 s of that
// is killed (SIGKILL). The environment is the caller's (support/environment.h).
inline TerminalRun run_on_terminal(const std::string& binary, const std::vector<std::string>& args,
                                   const std::string& cwd, const OnTerminal& how = {}) {
  TerminalRun t;
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return t;
  if (pid == 0) {
    if (!how.stdout_path.empty()) {
      const int out = open(how.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  bool answered = how.prompt.empty();
  char buf[4096];
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, how.quiet_s * 1000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    t.terminal.append(buf, static_cast<std::size_t>(n));
    if (!answered && t.terminal.find(how.prompt) != std::string::npos) {
      answered = true;
      if (write(master, how.answer.data(), how.answer.size()) != static_cast<ssize_t>(how.answer.size())) break;
    }
  }
  int ws = 0;
  bool ended = false;
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
    if ((ended = waitpid(pid, &ws, WNOHANG) == pid)) break;
    usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &ws, 0);
  }
  close(master);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ended && WIFEXITED(ws)) t.status = WEXITSTATUS(ws);
  if (!how.stdout_path.empty()) t.out = slurp(how.stdout_path);
  return t;
}
