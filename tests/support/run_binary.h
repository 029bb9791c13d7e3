// Runs the built program as a user would and collects what it printed.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `binary` with the arguments in the folder `cwd` (created by the caller).
// With timeout_s, a run still going after that many seconds is killed and
// reads as status -1 (a hang fails the test instead of stalling the suite).
// A program's output (or a file's text) line by line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& cwd = ".", int timeout_s = 0) {
  const std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int ws = 0;
    if (timeout_s > 0) {
      for (int waited_ms = 0; waitpid(pid, &ws, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms >= timeout_s * 1000) {
          kill(pid, SIGKILL);
          waitpid(pid, &ws, 0);
          break;
        }
        usleep(10000);
      }
    } else {
      waitpid(pid, &ws, 0);
    }
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  }
  posix_spawn_file_actions_destroy(&fa);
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

