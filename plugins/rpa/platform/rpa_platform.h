#pragma once
// What the automation commands reach the desktop through, kept in the managed state: the
// platform's facilities, the record of buttons and keys left pressed, and the small pool of
// threads on which the input commands that pause (clicks, drags, held keys) sleep, so they
// never take the shared blocking pool's threads.

#include <atomic>
#include <memory>

#include "platform/uia/uia_platform.h"
#include "plugins/rpa/platform/backends.h"
#include "plugins/rpa/session/held_inputs.h"
#include "runtime/blocking_pool.h"

namespace tavio::rpa {

inline constexpr std::size_t kPausingInputThreads = 4;

struct RpaPlatform {
  explicit RpaPlatform(platform::uia::UiaPlatform uia);

  platform::uia::UiaPlatform uia;
  std::shared_ptr<HeldInputs> held = std::make_shared<HeldInputs>();
  std::unique_ptr<runtime::BlockingPool> pausing_pool;
  // Set when the program leaves: long-running work (a batch) stops at its next check.
  std::atomic<bool> exiting{false};
};

// A backend for one call.
std::unique_ptr<InputBackend> new_input_backend(const RpaPlatform& platform);
std::unique_ptr<ScreenBackend> new_screen_backend(const RpaPlatform& platform);
std::unique_ptr<CapabilityChecker> new_capability_checker(const RpaPlatform& platform);
std::unique_ptr<ElementFinder> new_element_finder(const RpaPlatform& platform);
std::unique_ptr<ElementActions> new_element_actions(const RpaPlatform& platform);

}  // namespace tavio::rpa
