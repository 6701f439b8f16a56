// Real peers for the end-to-end tests of the service commands: the stand-in ledger service
// and tinyproxy as processes on 127.0.0.1, each started by its test on an ephemeral port,
// waited for and stopped by its own process id; and the program run in the background.
// The peers and the scratch directory end with their test also when it is killed.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"
#include "wait_for.h"

extern char** environ;

namespace peers {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file that execvp would run for `name`: a name without a slash is looked up in PATH.
inline std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
  }
  return name;
}

// A child process with an exact argument vector, its standard output and error each sent
// to a file of its own; stopped by its own id. It also gets SIGTERM when the thread that
// started it ends, even when the test is killed by SIGKILL: PR_SET_PDEATHSIG follows the
// starting thread, not the process, so start it from a thread that outlives it (the
// test's own). `kept`, when not -1, is a descriptor that it keeps open: the guard of the
// scratch directory that it writes into.
class child_process {
 public:
  child_process(const std::vector<std::string>& args, const fs::path& out, const fs::path& err, int kept = -1) {
    // Everything is made before the fork: a child of a process with threads may only make
    // system calls until it execs.
    const std::string program = program_path(args[0]);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);
    if (pid_ == 0) {
      if (!end_with_parent(parent)) _exit(127);
      const auto redirect = [](const char* path, int to) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        return fd == to || (fd >= 0 && dup2(fd, to) == to && close(fd) == 0);
      };
      if (!redirect(out.c_str(), 1) || !redirect(err.c_str(), 2)) _exit(127);
      if (kept >= 0 && fcntl(kept, F_SETFD, 0) != 0) _exit(127);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~child_process() { stop(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }

  // SIGTERM, then the wait status.
  int stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }

  // Waits for the process to end by itself; its exit status, or -1.
  int wait() {
    if (pid_ > 0) {
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  // An ended process is reaped here, its status kept: its id is not signalled again.
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The stand-in ledger service, with its log and port file in the scratch directory.
class standin {
 public:
  explicit standin(const scratch_dir& dir, const std::string& slow_ms = "3000",
                   const std::vector<std::string>& options = {})
      : log_(dir / "standin.log"),
        process_(arguments(dir, slow_ms, options), dir / "standin.out", dir / "standin.err", dir.guard()) {
    const fs::path port_file = dir / "standin.port";
    if (!wait_for([&] { return fs::exists(port_file) || !process_.running(); }) || !fs::exists(port_file))
      throw std::runtime_error("the stand-in did not start: " + read_file(dir / "standin.err"));
    port_ = std::stoi(read_file(port_file));
  }

  int port() const { return port_; }
  std::string domain() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "https://" + domain() + path; }
  std::vector<json> log() const {
    std::vector<json> entries;
    for (const auto& line : lines_of(read_file(log_))) entries.push_back(json::parse(line));
    return entries;
  }
  int stop() { return process_.stop(); }
  pid_t pid() const { return process_.pid(); }

 private:
  std::vector<std::string> arguments(const scratch_dir& dir, const std::string& slow_ms,
                                     const std::vector<std::string>& options) const {
    std::vector<std::string> args = {
        ZELKORA_STANDIN_PATH, "--log", log_.string(), "--port-file", (dir / "standin.port").string(),
        "--slow-ms",          slow_ms};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  fs::path log_;
  child_process process_;
  int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// tinyproxy on 127.0.0.1 with a configuration of its own. It takes its port from the
// configuration, so a start that loses the race for the port is tried again.
class tinyproxy {
 public:
  explicit tinyproxy(const scratch_dir& dir) : log_(dir / "tinyproxy.log") {
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
      port_ = free_port();
      write_file(dir / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                             "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 10\n"
                                             "Allow 127.0.0.1\nLogFile \"" +
                                             log_.string() + "\"\nPidFile \"" + (dir / "tinyproxy.pid").string() +
                                             "\"\n");
      fs::remove(log_);
      process_.reset(new child_process({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()},
                                       dir / "tinyproxy.out", dir / "tinyproxy.err", dir.guard()));
      if (!wait_for(
              [this] { return log().find("Accepting connections") != std::string::npos || !process_->running(); }) ||
          !process_->running())
        process_.reset();
    }
    if (!process_) throw std::runtime_error("tinyproxy did not start");
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return read_file(log_); }
  // The tunnels that clients asked for to `host_port` so far, as the log tells.
  size_t tunnels(const std::string& host_port) const {
    const std::string request = "CONNECT " + host_port + " HTTP/1.1";
    const std::string text = log();
    size_t count = 0;
    for (size_t at = text.find(request); at != std::string::npos; at = text.find(request, at + 1)) ++count;
    return count;
  }
  pid_t pid() const { return process_->pid(); }

 private:
  fs::path log_;
  int port_ = 0;
  std::unique_ptr<child_process> process_;
};

// The NUL-separated argument memory of a running process.
inline std::string cmdline_of(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/cmdline"); }

}  // namespace peers
