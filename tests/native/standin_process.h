// The stand-in server (tests/standin, Node) as a child process on a free
// loopback port; it goes away with its parent, even one that crashes.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::testing {

class StandinProcess {
 public:
  // Starts the server with extra command-line options (e.g. "--seed").
  explicit StandinProcess(const std::vector<std::string>& options = {}) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {"node", std::string(CORVALEN_SOURCE_DIR) + "/tests/standin/server.mjs", "--port",
                                     "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execvp("node", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    stdout_ = out[0];  // kept open: the server may still write to it
    constexpr std::string_view kPrefix = "listening ";
    if (line.rfind(kPrefix, 0) != 0)
      throw std::runtime_error("the stand-in did not start (is node installed?): " + line);
    url_ = line.substr(kPrefix.size());
  }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;
  ~StandinProcess() { stop(); }

  const std::string& url() const { return url_; }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string url_;
};

}  // namespace corvalen::testing
