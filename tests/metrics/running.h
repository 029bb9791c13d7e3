// Programs the end-to-end tests keep running beside them: the tool with its
// metrics page, a Prometheus server. Each is ended by the test (SIGTERM, then
// SIGKILL after a few seconds) and never outlives it: should the test's
// process end first, however it ends (a crash, the timeout's SIGKILL), the
// program is sent SIGTERM (PR_SET_PDEATHSIG).
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"

class Running {
 public:
  // Starts program with args in cwd, stdout and stderr into files there,
  // with this process's environment and the NAME=VALUE settings of env.
  Running(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const std::string& name, const std::vector<std::string>& env = {})
      : err_path_(cwd + "/" + name + ".stderr") {
    // Everything the child needs is made before the fork: between fork and
    // exec it only opens, moves descriptors and calls prctl.
    const std::string out_path = cwd + "/" + name + ".stdout";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings(env);
    for (char** e = environ; *e; ++e) settings.emplace_back(*e);  // the first of a name counts
    std::vector<char*> envp;
    for (auto& e : settings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A pipe closed by the exec tells a program that started from one that
    // could not be (its errno comes through).
    int exec_failed[2];
    if (pipe2(exec_failed, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);  // the test went before the death signal was set
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (in >= 0 && out >= 0 && err >= 0 && dup2(in, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0 &&
          chdir(cwd.c_str()) == 0)
        execvpe(program.c_str(), argv.data(), envp.data());
      const int e = errno;
      (void)!write(exec_failed[1], &e, sizeof e);
      _exit(127);
    }
    ::close(exec_failed[1]);
    int e = 0;
    ssize_t n;
    while ((n = read(exec_failed[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(exec_failed[0]);
    if (pid_ > 0 && n > 0) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~Running() { stop(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string err() const { return slurp(err_path_); }

  // Exit status after SIGTERM; -1 when it had to be killed or died of a signal.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int ws = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &ws, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &ws, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &ws, 0);
      status_ = -1;
    } else {
      status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    pid_ = -1;
    return status_;
  }

  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string err_path_;
};

// Polls `done` every 50 ms for at most `seconds`; true once it held.
inline bool eventually(double seconds, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The port the tool tells on stderr ("metrics at http://127.0.0.1:PORT/metrics"), 0 until then.
inline uint16_t told_port(const Running& tool) {
  std::smatch m;
  const std::string err = tool.err();
  static const std::regex at(R"(metrics at http://127\.0\.0\.1:([0-9]+)/metrics)");
  return std::regex_search(err, m, at) ? static_cast<uint16_t>(std::stoi(m[1])) : 0;
}

// A port free now on loopback, for a program that must be told one.
inline uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}
