#pragma once
// Keep-awake for tests and simulated runs: records every request and release, and refuses
// requests while told to.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power/keep_awake.h"

namespace tavio::platform::power::sim {

class SimKeepAwake final : public KeepAwake {
 public:
  SimKeepAwake();

  std::expected<std::unique_ptr<KeepAwakeHold>, std::string> request() override;

  void refuse_requests(bool refuse);
  // "request 1", "release 1", "refused" in the order they happened.
  std::vector<std::string> calls() const;
  // Holds given out and not yet released.
  int active() const;

 private:
  struct Log {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    int next_id = 1;
    int active = 0;
    bool refuse = false;
  };
  std::shared_ptr<Log> log_;
};

}  // namespace tavio::platform::power::sim
