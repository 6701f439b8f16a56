// The program under memory exhaustion: one service record against the stand-in, run
// again and again with a preloaded shim that makes one numbered allocation fail, from
// the first ones after main starts, and from the first one inside libcurl's TLS reads
// to the program's end. No run may abort or crash: each ends normally with the result
// array, which a strict parser reads; or with exit status 1 and a line on standard error
// that says that no result was printed, and whether a request had gone out.
// A failed allocation inside libssl can leave libcurl waiting without end, in SSL_read or
// in the handshake: such a run ends when no byte has moved for the program's stall limit,
// with the record's error, and is reported as its own outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_results.h"

namespace {

using namespace peers;

const int s_hang_killed = 124;  // the watchdog ended the run, as timeout reports it
// A run takes tens of milliseconds, a few hundred on a busy machine, and a stalled one the
// stall limit of 10 s: one still going after this many seconds hangs.
const char* const s_kill_after = "60";
const char* const s_stalled = "Transfer stalled: no byte sent or received for 10 seconds";

struct counts {
  unsigned long allocations = 0, first_read = 0, last_read = 0;
};

// A run of the record under the shim; fail_at 0 fails nothing.
program_run run_failing(const standin& service, const scratch_dir& dir, unsigned long fail_at,
                        const std::string& report = "") {
  // The watchdog and env run without the shim; only the program gets it. LD_PRELOAD
  // splits at blanks, so the shim goes by its file name, looked up in LD_LIBRARY_PATH.
  const std::filesystem::path shim(ZELKORA_ALLOC_SHIM);
  std::vector<std::string> args = {"/usr/bin/timeout",
                                   s_kill_after,
                                   "/usr/bin/env",
                                   "LD_LIBRARY_PATH=" + shim.parent_path().string(),
                                   "LD_PRELOAD=" + shim.filename().string(),
                                   "ZELKORA_FAIL_AT=" + std::to_string(fail_at)};
  if (!report.empty()) args.push_back("ZELKORA_ALLOC_REPORT=" + (dir / report).string());
  args.insert(args.end(),
              {s_cli, "tVorAssetQuery", "m-1", s_client_key, R"([{"version":"1"}])", "--domain", service.domain()});
  return run_program(args);
}

counts read_counts(const std::string& text) {
  counts c;
  std::smatch m;
  if (std::regex_search(text, m, std::regex("allocations=(\\d+) first_read=(\\d+) last_read=(\\d+)"))) {
    c.allocations = std::stoul(m[1]);
    c.first_read = std::stoul(m[2]);
    c.last_read = std::stoul(m[3]);
  }
  return c;
}

// "array" for a result array of one element, "stalled" for one whose element is the stall
// limit's error, "failed" for exit status 1 with the line
// that says that nothing was printed before a request went out, "unprinted" for exit
// status 1 with the line that says why once it may have gone out; anything else (the
// usage text among them: no memory is no input fault) is returned as it stands.
std::string kind_of(const program_run& run) {
  if (run.status == 1 && run.err.find("zelkora_cli: failed, no result printed: std::bad_alloc\n") != std::string::npos)
    return "failed";
  if (run.status == 1 &&
      (run.err.find("zelkora_cli: printing the result failed: std::bad_alloc\n") != std::string::npos ||
       run.err.find("zelkora_cli: failed after a request went out, no result printed: "
                    "std::bad_alloc\n") != std::string::npos))
    return "unprinted";
  if (run.status != 0) return "exit status " + std::to_string(run.status) + ": " + run.err;
  try {
    const json printed = json::parse(run.out);
    if (printed.is_array() && printed.size() == 1 && printed[0].is_object())
      return printed[0].value("error", "") == s_stalled ? "stalled" : "array";
  } catch (const json::exception&) {
  }
  return run.out;
}

TEST(cli_allocfail, no_allocation_failure_at_the_start_or_in_the_transfer_aborts) {
  if (std::string(ZELKORA_ALLOC_SHIM).empty()) GTEST_SKIP() << "the sanitizer runtime owns malloc in this build";
  scratch_dir dir;
  standin service(dir);

  const program_run whole = run_failing(service, dir, 0, "counts");
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(mask_signatures(whole.out), array({verified("m-1", "/cgi-bin/v1.0/vor_asset_query.cgi", 1)}));
  const counts c = read_counts(read_file(dir / "counts"));
  ASSERT_GT(c.first_read, 40u) << "the reads come after the start";
  ASSERT_GE(c.allocations, c.last_read);

  std::vector<unsigned long> numbers;
  for (unsigned long k = 1; k <= 40; ++k) numbers.push_back(k);
  // The numbers move by a few from run to run (time stamps, scheduling): the window
  // starts early and runs to the end.
  for (unsigned long k = c.first_read - 10; k <= c.allocations + 10; ++k) numbers.push_back(k);

  std::mutex mutex;
  std::map<std::string, int> kinds;
  std::vector<unsigned long> stalls;
  std::chrono::steady_clock::duration slowest{};
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < numbers.size(); i = next++) {
        const auto start = std::chrono::steady_clock::now();
        const program_run run = run_failing(service, dir, numbers[i]);
        const auto took = std::chrono::steady_clock::now() - start;
        std::lock_guard<std::mutex> lock(mutex);
        if (run.status == s_hang_killed) {
          ADD_FAILURE() << "allocation " << numbers[i] << ": killed after " << s_kill_after << " s: " << run.err;
          continue;
        }
        const std::string kind = kind_of(run);
        // libcurl 7.88 can wait without end after an allocation inside libssl fails: at one
        // number of the window in most runs here, but which one, if any, depends on how the
        // numbers fall in that run. Such a run is reported, not counted.
        if (kind == "stalled") {
          stalls.push_back(numbers[i]);
          continue;
        }
        slowest = std::max(slowest, took);
        EXPECT_TRUE(kind == "array" || kind == "failed" || kind == "unprinted")
            << "allocation " << numbers[i] << ": " << kind;
        // Once the request went out, the answer is printed, or standard error says that
        // a request went out.
        if (numbers[i] >= c.first_read + 10) {
          EXPECT_NE(kind, "failed") << "allocation " << numbers[i] << " failed after the request went out";
        }
        ++kinds[kind];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_GT(kinds["failed"], 0);
  EXPECT_GT(kinds["array"], 0);
  std::printf("%d runs printed the array, %d failed before the request, %d only said why after it\n", kinds["array"],
              kinds["failed"], kinds["unprinted"]);
  std::sort(stalls.begin(), stalls.end());
  for (unsigned long k : stalls) std::printf("allocation %lu: the transfer stalled and ended at the limit\n", k);
  std::printf("%zu runs; the slowest that ended by itself took %lld ms\n", numbers.size(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

}  // namespace
