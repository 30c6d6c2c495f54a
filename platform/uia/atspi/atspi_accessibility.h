#pragma once
// The accessibility tree of the desktop over AT-SPI. Every libatspi call runs as a job on the
// process's one AT-SPI worker; an Element holds its object's reference as an opaque token that
// only jobs dereference, and gives it back on the worker when the last copy goes.
//
// AT-SPI roles are reported as the standard control types (role_to_control_type). A top-level
// window's element is the accessible window of the X window's process whose name is the
// window's title (the only window of that process when no title matches).

#include <cstdint>
#include <memory>

#include "platform/uia/accessibility.h"
#include "platform/uia/window_system.h"

namespace tavio::platform::atspi {
class AtspiWorker;
}

namespace tavio::platform::uia::atspi {

class LatelyUnanswered;

class AtspiAccessibility final : public AccessibilityTree {
 public:
  AtspiAccessibility(std::shared_ptr<platform::atspi::AtspiWorker> worker,
                     std::shared_ptr<WindowSystem> windows);

  Outcome<std::unique_ptr<AccessibilityClient>> connect() override;

 private:
  std::shared_ptr<platform::atspi::AtspiWorker> worker_;
  std::shared_ptr<WindowSystem> windows_;
  // What one search learnt of applications that do not answer, for the searches after it.
  std::shared_ptr<LatelyUnanswered> lately_unanswered_;
};

// The standard control type (50000..50040) an AT-SPI role (AtspiRole's value) stands for;
// 50025 (Custom) for roles without a counterpart.
std::int32_t role_to_control_type(int atspi_role);

}  // namespace tavio::platform::uia::atspi
