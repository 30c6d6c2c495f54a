#pragma once
// Polls a condition that another thread makes true: true as soon as it holds, false when it
// still does not after `limit`.

#include <chrono>
#include <thread>

namespace tavio::testing {

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tavio::testing
