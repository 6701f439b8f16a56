// Runs a program as a child process with an exact argument vector and collects its
// standard output and error and its exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

struct program_run {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when the program did not exit normally
};

// In a child just forked from `parent`: asks for SIGTERM when the forking thread ends,
// and tells whether the parent is still there (one that died before the request shows as
// another parent id). Only system calls: it runs before exec.
inline bool end_with_parent(pid_t parent) { return prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && getppid() == parent; }

// `args[0]` is the program's path; `env`, when non-empty, replaces the environment; the
// descriptors in `closed` (0 to 2) are closed in the child before it starts; `out_file`,
// when non-empty, is opened for writing as standard output in place of the pipe. The child
// gets SIGTERM if the calling thread, which waits for it, ends first (the test is killed).
inline program_run run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                               const std::vector<int>& closed = {}, const std::string& out_file = "") {
  program_run run;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    if (!end_with_parent(parent)) _exit(126);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!out_file.empty()) {
      const int out = open(out_file.c_str(), O_WRONLY);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
      close(out);
    }
    for (int fd : closed) close(fd);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (env.empty()) {
      execv(argv[0], argv.data());
    } else {
      execve(argv[0], argv.data(), envp.data());
    }
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}
