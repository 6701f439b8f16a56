// The peers that tests start (service_peers.h) end with their test, also when it is killed
// by SIGKILL and runs none of its destructors, and its scratch folder goes with them.
#include "service_peers.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cerrno>
#include <sstream>
#include <string>

namespace {

using namespace peers;

// Waits for `pid`, a child of this process, to end; its wait status, or -1 when it still
// runs after wait_for's time.
int ended(pid_t pid) {
  int status = -1;
  if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
  return status;
}

void end_now(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The killed test's pipe text: the stand-in's id, the proxy's id, the folder's path.
struct started {
  pid_t standin = 0, proxy = 0;
  std::string folder;
};

started read_started(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  started s;
  std::istringstream in(text);
  in >> s.standin >> s.proxy;
  std::getline(in >> std::ws, s.folder);
  return s;
}

TEST(service_peers, a_test_killed_by_sigkill_takes_its_peers_and_its_scratch_folder_along) {
  // What the killed test leaves is handed to the nearest subreaper: this process, which
  // can then see it end and reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The test to be killed, on its one thread: it starts its peers, says what it
    // started, and waits.
    close(pipe_fds[0]);
    try {
      scratch_dir dir;
      standin service(dir);
      tinyproxy proxy(dir);
      const std::string text =
          std::to_string(service.pid()) + " " + std::to_string(proxy.pid()) + " " + dir.path().string() + "\n";
      if (write(pipe_fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
      close(pipe_fds[1]);
      for (;;) pause();
    } catch (const std::exception&) {
      _exit(1);
    }
  }
  close(pipe_fds[1]);
  const started s = read_started(pipe_fds[0]);
  close(pipe_fds[0]);
  ASSERT_GT(s.standin, 0);
  ASSERT_GT(s.proxy, 0);
  ASSERT_TRUE(fs::exists(fs::path(s.folder) / "standin.port")) << s.folder;

  ASSERT_EQ(kill(test, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(test, &status, 0), test);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // The stand-in stops as on SIGTERM, with status 0.
  const int standin_status = ended(s.standin);
  EXPECT_TRUE(WIFEXITED(standin_status) && WEXITSTATUS(standin_status) == 0) << standin_status;
  const int proxy_status = ended(s.proxy);
  EXPECT_NE(proxy_status, -1) << "tinyproxy still runs";
  EXPECT_TRUE(wait_for([&] { return !fs::exists(s.folder); })) << s.folder << " is still there";

  // Whatever is left is ended here, so that a failure leaves nothing behind either.
  if (standin_status == -1) end_now(s.standin);
  if (proxy_status == -1) end_now(s.proxy);
  std::error_code ignored;
  fs::remove_all(s.folder, ignored);
  // And every other orphan of the killed test (the folder's guard) has ended.
  EXPECT_TRUE(wait_for([] { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }));
}


// A process that the listing of /proc found may end before its files are read, and then
// they cannot be read. Such a process is passed over, and the others' files still count:
// here in a made-up /proc whose unreadable files are folders.
TEST(service_peers, the_files_of_a_group_pass_over_a_process_that_has_ended) {
  const scratch_dir root("fake_proc");
  const pid_t group = 4242;
  const auto stat_of = [&](pid_t pgrp) { return "78 (sh (x)) S 1 " + std::to_string(pgrp) + " 0 0\n"; };
  // 77 ended before its stat was read.
  fs::create_directories(root.path() / "77" / "stat");
  // 78, in the group, writes `written`, reads `read`, and 3 and 6 ended before they were read.
  const fs::path member = root.path() / "78";
  fs::create_directories(member / "fd");
  fs::create_directories(member / "fdinfo" / "6");
  write_file(member / "stat", stat_of(group));
  write_file(root.path() / "written", "");
  write_file(root.path() / "read", "");
  fs::create_symlink(root.path() / "written", member / "fd" / "4");
  write_file(member / "fdinfo" / "4", "pos:\t0\nflags:\t0100001\nmnt_id:\t20\n");
  fs::create_symlink(root.path() / "read", member / "fd" / "5");
  write_file(member / "fdinfo" / "5", "pos:\t0\nflags:\t0100000\n");
  fs::create_symlink(root.path() / "written", member / "fd" / "6");
  // 79 writes `written` too, but is in another group.
  fs::create_directories(root.path() / "79" / "fd");
  write_file(root.path() / "79" / "stat", stat_of(group + 1));
  fs::create_symlink(root.path() / "read", root.path() / "79" / "fd" / "4");
  write_file(root.path() / "79" / "fdinfo", "");

  std::set<std::string> files;
  EXPECT_NO_THROW(files = files_written_by_group(group, root.path()));
  EXPECT_EQ(files, (std::set<std::string>{(root.path() / "written").string()}));
}

}  // namespace
