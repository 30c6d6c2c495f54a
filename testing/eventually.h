#pragma once
// Polls a condition that another thread makes true: true as soon as it holds, false when it
// still does not after `limit`. A condition that is costly to check (a database read, a folder
// walk) takes a longer `period`.

#include <chrono>
#include <thread>

namespace tavio::testing {

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds period = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(period);
  }
  return true;
}

}  // namespace tavio::testing
