/*
 * Keeps the time of the newest battery answer as one shared atomic tick count, so a stamp made
 * through one copy can be read through another without a mutex.
 */
#include "plugins/quorvelle/actor/battery_reply_stamp.h"

#include <limits>

#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {
// Zero would not do as the marker, because a clock may read zero at its epoch.
constexpr auto kNothingHeard = std::numeric_limits<runtime::Duration::rep>::min();
}  // namespace

BatteryReplyStamp::BatteryReplyStamp()
    : heard_at_(std::make_shared<std::atomic<runtime::Duration::rep>>(kNothingHeard)) {}

void BatteryReplyStamp::heard() const {
  heard_at_->store(runtime::now().time_since_epoch().count());
}

std::optional<runtime::TimePoint> BatteryReplyStamp::last_heard() const {
  const auto at = heard_at_->load();
  if (at == kNothingHeard) return std::nullopt;
  return runtime::TimePoint(runtime::Duration(at));
}

}  // namespace tavio::quorvelle
