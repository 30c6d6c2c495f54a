/*
 * Sets up the shared platform state and builds the backends that work on it. Each factory makes a
 * new object owned by the caller and passes it just the facilities it needs.
 */
#include "plugins/rpa/platform/rpa_platform.h"

#include "plugins/rpa/platform/capability_checker.h"
#include "plugins/rpa/platform/element_actions.h"
#include "plugins/rpa/platform/element_finder.h"
#include "plugins/rpa/platform/input_backend.h"
#include "plugins/rpa/platform/screen_backend.h"

namespace tavio::rpa {

// The pool allows at most `kPausingInputThreads` threads, so that many pausing commands can sleep
// in it at once.
RpaPlatform::RpaPlatform(platform::uia::UiaPlatform uia_platform)
    : uia(std::move(uia_platform)),
      pausing_pool(std::make_unique<runtime::BlockingPool>(runtime::BlockingPool::Options{
          .max_threads = kPausingInputThreads,
          .keep_alive = std::chrono::seconds(10),
          .thread_name = "tavio-rpa-input",
          .on_thread_start = nullptr})) {}

std::unique_ptr<InputBackend> new_input_backend(const RpaPlatform& platform) {
  // Every input backend gets the same `held` record, so a button pressed through one backend can
  // be marked released through another made later.
  return std::make_unique<DeviceInputBackend>(platform.uia.input, platform.uia.clock, platform.held);
}

std::unique_ptr<ScreenBackend> new_screen_backend(const RpaPlatform& platform) {
  return std::make_unique<PlatformScreenBackend>(platform.uia.screen, platform.uia.windows);
}

std::unique_ptr<CapabilityChecker> new_capability_checker(const RpaPlatform& platform) {
  return std::make_unique<PlatformCapabilityChecker>(platform.uia.windows,
                                                     platform.uia.accessibility);
}

std::unique_ptr<ElementFinder> new_element_finder(const RpaPlatform& platform) {
  return std::make_unique<TreeElementFinder>(platform.uia.accessibility, platform.uia.clock);
}

// The parameter is unnamed because these actions take nothing from the platform; it keeps the
// signature in line with the other factories.
std::unique_ptr<ElementActions> new_element_actions(const RpaPlatform&) {
  return std::make_unique<TreeElementActions>();
}

}  // namespace tavio::rpa
