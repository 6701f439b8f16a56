// Waiting in tests for what another process does.
#pragma once

#include <chrono>
#include <thread>

namespace peers {

// Polls `ready` every 20 ms for up to 10 s.
template <typename Ready>
bool wait_for(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace peers
