#include "plugins/rpa/platform/capability_checker.h"

#include "plugins/rpa/platform/screen_backend.h"

namespace tavio::rpa {

using platform::uia::Elevation;

WindowCapability window_not_found() {
  WindowCapability out;
  out.can_interact = false;
  out.reason = "WINDOW_NOT_FOUND";
  return out;
}

WindowCapability decide_capability(Elevation own, Elevation target, std::uint32_t target_pid) {
  WindowCapability out;
  out.target_pid = target_pid;
  out.current_process_elevated = own == Elevation::elevated;
  const bool refused = target == Elevation::access_denied;
  if (target == Elevation::undetermined) {
    // A target whose level cannot be read is taken to be at ours.
    out.target_process_elevated = out.current_process_elevated;
  } else {
    out.target_process_elevated = target == Elevation::elevated || refused;
  }
  out.can_interact = (out.current_process_elevated || !out.target_process_elevated) && !refused;
  if (!out.can_interact) out.reason = "ELEVATION_MISMATCH";
  return out;
}

WindowCapability without_accessibility(WindowCapability allowed) {
  allowed.accessibility_granted = false;
  if (!allowed.can_interact) return allowed;
  allowed.can_interact = false;
  allowed.reason = "ACCESSIBILITY_NOT_GRANTED";
  return allowed;
}

bool PlatformCapabilityChecker::in_tree(std::uint32_t process_id) {
  if (!tree_) return false;
  auto client = tree_->connect();
  if (!client) return false;
  auto present = (*client)->has_application(process_id);
  return present && *present;
}

RpaResult<WindowCapability> PlatformCapabilityChecker::check_window(std::uint64_t window_handle) {
  auto listed = find_listed_window(*windows_, window_handle);
  if (!listed) return std::unexpected(listed.error());
  if (!*listed) return window_not_found();
  // A window that does not say its process (Tk sets no _NET_WM_PID) cannot be matched to
  // anything in the accessibility tree: every find there fails.
  auto pid = windows_->process_id(**listed);
  if (!pid)
    return without_accessibility(
        decide_capability(windows_->own_elevation(), Elevation::undetermined, 0));
  const Elevation own = windows_->own_elevation();
  auto decided = decide_capability(own, windows_->process_elevation(*pid), *pid);
  if (!in_tree(*pid)) return without_accessibility(std::move(decided));
  return decided;
}

}  // namespace tavio::rpa
