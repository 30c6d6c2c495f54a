// The escalation ladder: each level repairs what it can on this computer, then walks the tiers
// again; the error of the last walk is what the caller sees.
#include "plugins/quorvelle/actor/connection_escalation.h"

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kConnectionEscalationTarget = "quorvelle::actor";

}  // namespace

std::string to_string(EscalationLevel level) {
  switch (level) {
    case EscalationLevel::Normal:
      return "Normal";
    case EscalationLevel::FreshAdapter:
      return "FreshAdapter";
    case EscalationLevel::UserAction:
      return "UserAction";
  }
  return "Unknown";
}

std::optional<EscalationLevel> next_escalation_level(EscalationLevel level,
                                                     const QuorvelleError& error) {
  // Comes before the level is looked at, so a refused code ends the ladder from any level.
  if (error.kind() == QuorvelleError::Kind::BindingCodeMismatch) return std::nullopt;
  // Must stay ahead of the radio check: otherwise a disabled radio at UserAction would lead to
  // UserAction again and the caller's loop would not end.
  if (level == EscalationLevel::UserAction) return std::nullopt;
  if (error.kind() == QuorvelleError::Kind::BluetoothDisabled) return EscalationLevel::UserAction;
  return level == EscalationLevel::Normal ? EscalationLevel::FreshAdapter
                                          : EscalationLevel::UserAction;
}

// Runs one level per pass until a walk connects or next_escalation_level gives none. Levels only
// rise, so there are at most three passes and two walks. With link errors throughout: Normal
// walks, FreshAdapter repairs and walks, UserAction only records its failure, and the second
// walk's error is returned.
boost::asio::awaitable<DeviceManager::PolicyResult> DeviceManager::connect_with_escalation(
    std::optional<std::string> device_name, std::optional<std::string> server_code,
    ConnectIntent intent) {
  EscalationLevel level = EscalationLevel::Normal;
  // Kept apart from `met`, which picks the next level: at UserAction `met` is the not-implemented
  // error, and returning that would hide the cause, such as a disabled radio.
  std::optional<QuorvelleError> last_walk_error;
  for (;;) {
    TAVIO_INFO(ble::kVerifyTarget, "[connect_with_escalation] attempting level={}",
               to_string(level));
    std::optional<QuorvelleError> met;
    if (level == EscalationLevel::UserAction) {
      QuorvelleError recovery = QuorvelleError::not_implemented("ble_user_action_recovery");
      TAVIO_WARN(kConnectionEscalationTarget,
                 "[connect_with_escalation] recovery failed at level={}: {}", to_string(level),
                 recovery.debug_format());
      met = std::move(recovery);
    } else {
      if (level == EscalationLevel::FreshAdapter) {
        TAVIO_INFO(ble::kVerifyTarget, "[tier_b] dropping connection then resetting adapter");
        // The old link is closed before the adapter goes and a new link is opened: closing it
        // later could take down a new link to the same recorder.
        if (connection_) {
          stop_device_monitor();
          // Taken out of the member before the wait, so whatever runs while the teardown is
          // suspended no longer finds a current connection.
          auto previous = std::move(*connection_);
          connection_.reset();
          co_await ActiveConnection::teardown(std::move(previous), context_.stream_processor, true);
          // Stamped once the teardown is done; without a connection to close, the earlier stamp
          // stays. The cooldown lifted below is a separate one, so the wait after a disconnect can
          // still hold up the next walk.
          last_disconnect_at_ = runtime::now();
        }
        reset_ble_adapter();
        if (post_failure_cooldown_until_) {
          TAVIO_INFO(ble::kVerifyTarget,
                     "[tier_b] clearing post-failure cooldown (FreshAdapter already recovered)");
          post_failure_cooldown_until_.reset();
        }
      }
      // The arguments are not moved in, because the walk at FreshAdapter needs them again.
      auto walking = connect_via_tiers(device_name, server_code, intent);
      auto walked = co_await std::move(walking);
      if (walked) {
        TAVIO_INFO(ble::kVerifyTarget, "[connect_with_escalation] success at level={}",
                   to_string(level));
        co_return std::move(*walked);
      }
      TAVIO_WARN(kConnectionEscalationTarget, "[connect_with_escalation] failed at level={}: {}",
                 to_string(level), walked.error().debug_format());
      // Copied first, since the next line moves the error out of `walked`.
      last_walk_error = walked.error();
      met = std::move(walked.error());
    }
    const auto next = next_escalation_level(level, *met);
    if (!next) {
      TAVIO_WARN(kConnectionEscalationTarget,
                 "[connect_with_escalation] no further levels, surfacing error");
      co_return std::unexpected(last_walk_error ? std::move(*last_walk_error) : std::move(*met));
    }
    level = *next;
    // Pauses before each further level, UserAction included.
    co_await runtime::sleep(kEscalationPause);
  }
}

}  // namespace tavio::quorvelle
