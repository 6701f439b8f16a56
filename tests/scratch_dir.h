// A scratch directory of a test, removed with its contents at the end of the test, and
// also when the test dies without running its destructors (SIGKILL, a crash, a timeout).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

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

}  // namespace peers
