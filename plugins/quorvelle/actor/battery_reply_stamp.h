#pragma once
// When the recorder's latest battery answer came off the link. The notify task stamps it as the
// text arrives, before the text waits its turn in the actor's queue, so the device monitor sees
// the recorder answer on time even while a long handler keeps the actor from reading it.
// Copies share one record; each device manager keeps one for all its links and monitors.

#include <atomic>
#include <memory>
#include <optional>

#include "runtime/clock.h"

namespace tavio::quorvelle {

class BatteryReplyStamp {
 public:
  BatteryReplyStamp();

  // A battery answer arrived now, on the run time's clock.
  void heard() const;
  // Empty until the first answer.
  std::optional<runtime::TimePoint> last_heard() const;

 private:
  // Nanoseconds since the clock's epoch; the lowest value while nothing was heard.
  std::shared_ptr<std::atomic<runtime::Duration::rep>> heard_at_;
};

}  // namespace tavio::quorvelle
