// A scratch directory of a test, removed with its contents at the end of the test, and
// also when the test dies without running its destructors (SIGKILL, a crash, a timeout);
// and the check of that: a test of the program killed midway, and what it left.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "wait_for.h"

extern char** environ;

namespace peers {

// A guard process removes the directory once nobody holds the writing end of a pipe
// that it reads: the test, and the peers and programs that write into the directory and
// were handed that end, so it acts once the last of them has ended. It runs in a process
// group of its own, out of reach of a signal to the test's group (Ctrl-C, ctest's kill).
class scratch_dir {
 public:
  // `inherited`: every program the test starts holds the pipe's end (for programs run
  // through a shell); otherwise only those handed guard().
  explicit scratch_dir(const std::string& name = "cli_service", bool inherited = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + ".XXXXXX")).string();
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (!start_guard(inherited)) {
      std::filesystem::remove_all(path_);
      throw std::runtime_error("cannot start the guard of " + path_.string());
    }
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    // The directory is gone: its guard has nothing left to do.
    close(guard_);
    kill(guard_pid_, SIGKILL);
    waitpid(guard_pid_, nullptr, 0);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }
  // The guard's pipe end; a peer started with it keeps it open.
  int guard() const { return guard_; }

 private:
  bool start_guard(bool inherited) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const char* const argv[] = {"/bin/sh", "-c", "read -r line; exec rm -rf -- \"$0\"", path_.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawn(&guard_pid_, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    guard_ = fds[1];
    // Close-on-exec until the guard has started, which must not hold the end itself.
    if (rc == 0 && (!inherited || fcntl(guard_, F_SETFD, 0) == 0)) return true;
    close(guard_);
    return false;
  }

  std::filesystem::path path_;
  int guard_ = -1;
  pid_t guard_pid_ = -1;
};

// ---- a test of this program killed midway ----

// What a test left when its process group was killed by SIGKILL.
struct killed_test {
  bool midway = false;  // killed midway; otherwise it ended first, or never got there, with `status`
  int status = 0;       // the wait status
  std::string left;     // what is still there, each path followed by a blank
};

// The text of `file`, a file of /proc, or "" when it cannot be read: its process may have
// ended since /proc was listed (reading then fails with ESRCH).
inline std::string proc_text(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return n == 0 ? text : "";
}

// Calls `visit` with each entry of the folder `dir`; a folder that cannot be listed, or
// stops being listable (a process's folder as it ends), has no more entries.
inline void for_each_entry(const std::filesystem::path& dir,
                           const std::function<void(const std::filesystem::path&)>& visit) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    visit(it->path());
  }
}

// Adds the regular files that the process of the /proc folder `proc` holds open for
// writing to `files`.
inline void add_files_written_by(const std::filesystem::path& proc, std::set<std::string>& files) {
  for_each_entry(proc / "fd", [&](const std::filesystem::path& fd) {
    struct stat target;
    if (stat(fd.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return;
    std::istringstream info(proc_text(proc / "fdinfo" / fd.filename()));
    unsigned long flags = O_RDONLY;
    for (std::string key; info >> key;) {
      if (key == "flags:") {
        info >> std::oct >> flags;
        break;
      }
    }
    std::error_code ignored;
    const std::filesystem::path file = std::filesystem::read_symlink(fd, ignored);
    if ((flags & O_ACCMODE) != O_RDONLY && !file.empty()) files.insert(file.string());
  });
}

// The regular files that the processes of the group `group` hold open for writing; `root`
// is where /proc is.
inline std::set<std::string> files_written_by_group(pid_t group, const std::filesystem::path& root = "/proc") {
  std::set<std::string> files;
  for_each_entry(root, [&](const std::filesystem::path& proc) {
    if (proc.filename().string().find_first_not_of("0123456789") != std::string::npos) return;
    // The group is the third field after the command's name, which may hold blanks and
    // parentheses of its own.
    const std::string stat_text = proc_text(proc / "stat");
    const size_t name_end = stat_text.rfind(')');
    if (name_end == std::string::npos) return;
    std::istringstream fields(stat_text.substr(name_end + 1));
    std::string state;
    long parent = 0, pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group) add_files_written_by(proc, files);
  });
  return files;
}

// Runs `test`, a test of this program, in a process group of its own with `tmp` as its
// TMPDIR, `env` ("NAME=value") added to its environment, and a pipe that stays silent
// until the kill as its standard input; kills the group by SIGKILL once `midway` holds,
// and waits (wait_for's time) for what it leaves to go: the entries of `tmp`, and the
// files that its processes held open for writing at the kill, wherever they are (but those
// that they got from this process).
inline killed_test kill_midway(const std::string& test, const std::filesystem::path& tmp,
                               const std::function<bool()>& midway, std::vector<std::string> env = {}) {
  namespace fs = std::filesystem;
  killed_test result;
  // Everything is made before the fork: a child of a process with threads may only make
  // system calls until it execs.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + test;
  const char* const argv[] = {self.c_str(), filter.c_str(), nullptr};
  env.push_back("TMPDIR=" + tmp.string());
  const size_t own = env.size();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (size_t i = 0; i < own; ++i) replaced = replaced || env[i].compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int silent[2];
  if (pipe2(silent, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const pid_t run = fork();
  if (run < 0) throw std::runtime_error("fork failed");
  if (run == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (setpgid(0, 0) != 0 || dup2(silent[0], 0) != 0 || dup2(null, 1) != 1 || dup2(null, 2) != 2) _exit(127);
    execve(argv[0], const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  close(silent[0]);
  // Either side's setpgid may come first; the kill below needs the group to exist.
  setpgid(run, run);
  bool ended = false;
  result.midway = wait_for([&] {
                    if (midway()) return true;
                    ended = waitpid(run, &result.status, WNOHANG) == run;
                    return ended;
                  }) &&
                  !ended;
  std::set<std::string> written;
  if (!ended) {
    if (result.midway) written = files_written_by_group(run);
    // Those that it got from this process were there before it.
    std::set<std::string> inherited;
    add_files_written_by("/proc/self", inherited);
    for (const std::string& file : inherited) written.erase(file);
    kill(-run, SIGKILL);
    waitpid(run, &result.status, 0);
  }
  close(silent[1]);
  if (!result.midway) return result;
  wait_for([&] {
    result.left.clear();
    for_each_entry(tmp, [&](const fs::path& entry) { result.left += entry.string() + " "; });
    std::error_code ignored;
    for (const std::string& file : written) {
      if (fs::exists(file, ignored)) result.left += file + " ";
    }
    return result.left.empty();
  });
  return result;
}

// A stand-in for the program `name`, found first through the PATH entry of path_entry():
// it runs the real program, marks that it ran, and then waits for the end of its standard
// input. Started by a test under kill_midway, it holds that test midway, where its
// program has just written what it writes, until the kill.
class held_program {
 public:
  explicit held_program(const std::string& name) : dir_("held_" + name, true), marker_(dir_ / (name + ".ran")) {
    const std::filesystem::path script = dir_ / name;
    // The stand-in's own folder comes first in PATH: without it, the name is the real one.
    std::ofstream(script) << "#!/bin/sh\nPATH=${PATH#*:}\n"
                          << name << " \"$@\"\nstatus=$?\n: >\"$0.ran\"\nread -r line\nexit $status\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string path_entry() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + dir_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  }
  bool ran() const { return std::filesystem::exists(marker_); }

 private:
  scratch_dir dir_;
  std::filesystem::path marker_;
};

// Runs `test` under kill_midway, with a TMPDIR folder named after `name`, and kills it once
// the test's openssl (a held_program) has run: it has then just written into the test's
// folder, and holds it.
inline killed_test kill_after_openssl(const std::string& test, const std::string& name) {
  const scratch_dir tmp(name, true);
  const held_program openssl("openssl");
  return kill_midway(test, tmp.path(), [&] { return openssl.ran(); }, {openssl.path_entry()});
}

}  // namespace peers
