// Runs the built program as a user would and collects what it printed.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program's output (or a file's text) line by line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A run of a program the test watches while it goes: stdin from /dev/null,
// stdout and stderr into the files named (empty: /dev/null), in the folder
// `cwd`. A run still going when the object goes is killed (SIGKILL) and
// reaped: a failed assertion leaves no process behind.
//   RunningProgram run(DMT_BINARY, {"--measure=60"}, dir.path, dir.file(".stdout"), dir.file(".stderr"));
//   while (!run.ended() && !condition) usleep(10000);
//   run.stop(SIGTERM, 20);  // the signal, then up to 20 s for the end
class RunningProgram {
 public:
  RunningProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path, int stdout_fd = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    else
      posix_spawn_file_actions_addopen(&fa, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> argv_s{binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~RunningProgram() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &ws_, 0);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // True once the run has ended (reaped here, without waiting).
  bool ended() {
    if (pid_ > 0 && !ended_ && waitpid(pid_, &ws_, WNOHANG) == pid_) ended_ = true;
    return ended_ || pid_ <= 0;
  }
  // Waits for the end: without a limit (timeout_s 0), or up to timeout_s, a
  // run still going then being killed (SIGKILL). True when it ended by itself.
  bool wait_end(int timeout_s = 0) {
    if (ended()) return !killed_;
    if (timeout_s <= 0) {
      waitpid(pid_, &ws_, 0);
      ended_ = true;
      return true;
    }
    // Woken by the end itself where the kernel gives a descriptor for the
    // process; polled every 10 ms elsewhere.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!ended()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &ws_, 0);
        ended_ = true;
        killed_ = true;
        break;
      }
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      } else {
        usleep(10000);
      }
    }
    if (pidfd >= 0) close(pidfd);
    return !killed_;
  }
  // Sends sig (unless the run has ended already), then as wait_end.
  bool stop(int sig, int timeout_s) {
    if (!ended()) kill(pid_, sig);
    return wait_end(timeout_s);
  }
  // The exit status once ended, -1 while running or when it did not exit
  // normally (a signal, or killed here).
  int status() const { return ended_ && !killed_ && WIFEXITED(ws_) ? WEXITSTATUS(ws_) : -1; }
  // The raw wait status, once ended.
  int wait_status() const { return ws_; }

 private:
  pid_t pid_ = -1;
  int ws_ = 0;
  bool ended_ = false;
  bool killed_ = false;
};

// Runs `binary` with the arguments in the folder `cwd` (created by the caller).
// With timeout_s, a run still going after that many seconds is killed and
// reads as status -1 (a hang fails the test instead of stalling the suite).
inline RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& cwd = ".", int timeout_s = 0) {
  const std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  RunResult r;
  {
    RunningProgram run(binary, args, cwd, out_path, err_path);
    if (run.started()) {
      run.wait_end(timeout_s);
      r.status = run.status();
    }
  }
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

// The built program (DMT_BINARY).
inline RunResult run_dmt31k(const std::vector<std::string>& args, const std::string& cwd = ".", int timeout_s = 0) {
  return run_program(DMT_BINARY, args, cwd, timeout_s);
}

