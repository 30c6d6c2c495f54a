#pragma once
// Whether the program may drive a window: the window must be listed, a window of a process
// that runs with more rights than this program (or that cannot even be examined) may not, and
// one whose process is not in the accessibility tree cannot have its elements found.

#include <memory>

#include "platform/uia/accessibility.h"
#include "platform/uia/window_system.h"
#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa {

// The answer for a listed window, from this program's and the target's elevation.
WindowCapability decide_capability(platform::uia::Elevation own, platform::uia::Elevation target,
                                   std::uint32_t target_pid);
// The answer for a window that is not listed.
WindowCapability window_not_found();
// `allowed` for a window whose process is not in the accessibility tree: every find there fails.
WindowCapability without_accessibility(WindowCapability allowed);

class PlatformCapabilityChecker final : public CapabilityChecker {
 public:
  // `tree` may be null (no accessibility on this desktop).
  PlatformCapabilityChecker(std::shared_ptr<platform::uia::WindowSystem> windows,
                            std::shared_ptr<platform::uia::AccessibilityTree> tree)
      : windows_(std::move(windows)), tree_(std::move(tree)) {}
  RpaResult<WindowCapability> check_window(std::uint64_t window_handle) override;

 private:
  bool in_tree(std::uint32_t process_id);

  std::shared_ptr<platform::uia::WindowSystem> windows_;
  std::shared_ptr<platform::uia::AccessibilityTree> tree_;
};

}  // namespace tavio::rpa
