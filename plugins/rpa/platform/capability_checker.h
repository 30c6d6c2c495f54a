#pragma once
// Whether the program may drive a window: the window must be listed, and a window of a process
// that runs with more rights than this program (or that cannot even be examined) may not.

#include <memory>

#include "platform/uia/window_system.h"
#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa {

// The answer for a listed window, from this program's and the target's elevation.
WindowCapability decide_capability(platform::uia::Elevation own, platform::uia::Elevation target,
                                   std::uint32_t target_pid);
// The answer for a window that is not listed.
WindowCapability window_not_found();

class PlatformCapabilityChecker final : public CapabilityChecker {
 public:
  explicit PlatformCapabilityChecker(std::shared_ptr<platform::uia::WindowSystem> windows)
      : windows_(std::move(windows)) {}
  RpaResult<WindowCapability> check_window(std::uint64_t window_handle) override;

 private:
  std::shared_ptr<platform::uia::WindowSystem> windows_;
};

}  // namespace tavio::rpa
