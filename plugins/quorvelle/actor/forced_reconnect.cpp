// The two reconnect requests: the user's forced reconnect, which ends an automatic reconnect or
// scan in flight and starts afresh, and connect-if-idle, which connects only when nothing else
// is going on. The actor bounds either at 60 s.
#include <chrono>

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kForcedReconnectTarget = "quorvelle::actor";
constexpr std::chrono::seconds kReconnectRequestLimit{60};

}  // namespace

boost::asio::awaitable<DeviceManager::PolicyResult> DeviceManager::force_reconnect(
    std::optional<std::string> device_name, std::optional<std::string> server_code,
    ConnectIntent intent) {
  const ConnectionKind kind = state_.connection_state.kind;
  if (kind == ConnectionKind::Scanning || kind == ConnectionKind::Reconnecting) {
    TAVIO_INFO(kForcedReconnectTarget,
               "[force_reconnect] aborting in-flight reconnect/scan to run fresh attempt");
    // A monitor's reconnect loop reads the flag at its next check and leaves.
    if (context_.reconnect_abort) context_.reconnect_abort->store(true);
    stop_device_monitor();
    if (connection_) {
      auto ending = std::move(*connection_);
      connection_.reset();
      co_await ActiveConnection::teardown(std::move(ending), context_.stream_processor, true);
      // The close runs in the background; the fresh attempt to the same recorder waits it out.
      last_disconnect_at_ = runtime::now();
    }
    if (context_.reconnect_abort) context_.reconnect_abort->store(false);
    auto next = state_;
    next.connection_state = {ConnectionKind::Disconnected};
    next.error_message.reset();
    publish(std::move(next));
  } else if (kind == ConnectionKind::Connected) {
    // The request lost a race with a reconnect that has just succeeded: the link stays, and
    // the caller learns which code to go on with.
    std::optional<std::string> stored_code;
    if (context_.links.keychain) {
      auto loaded = context_.links.keychain->load_binding_code();
      if (loaded) stored_code = std::move(*loaded);
    }
    std::optional<std::string> answer =
        server_code ? std::move(server_code) : std::move(stored_code);
    if (!answer) {
      TAVIO_WARN(kForcedReconnectTarget,
                 "[force_reconnect] Connected race: no binding code from IPC or Keychain "
                 "\xE2\x80\x94 frontend may show spurious DeviceNotFound");
    }
    TAVIO_DEBUG(kForcedReconnectTarget,
                "[force_reconnect] already connected (race), returning current code");
    co_return answer;
  }
  auto escalating =
      connect_with_escalation(std::move(device_name), std::move(server_code), std::move(intent));
  auto connected = co_await std::move(escalating);
  if (!connected) publish_error(connected.error());
  co_return connected;
}

boost::asio::awaitable<DeviceManager::PolicyResult> DeviceManager::ensure_connected_idle(
    std::optional<std::string> device_name, std::optional<std::string> server_code,
    ConnectIntent intent) {
  const ConnectionKind kind = state_.connection_state.kind;
  if (kind != ConnectionKind::Disconnected && kind != ConnectionKind::ManualReconnectNeeded) {
    TAVIO_DEBUG(kForcedReconnectTarget, "[ensure_connected_idle] actor busy ({}), no-op",
                to_log_text(state_.connection_state));
    co_return std::nullopt;
  }
  auto escalating =
      connect_with_escalation(std::move(device_name), std::move(server_code), std::move(intent));
  auto connected = co_await std::move(escalating);
  if (!connected) publish_error(connected.error());
  co_return connected;
}

boost::asio::awaitable<DeviceManager::PolicyResult> DeviceManager::bounded_reconnect_request(
    ReconnectRequest kind, std::optional<std::string> device_name,
    std::optional<std::string> server_code, ConnectIntent intent) {
  const bool forced = kind == ReconnectRequest::forced;
  auto request =
      forced ? force_reconnect(std::move(device_name), std::move(server_code), std::move(intent))
             : ensure_connected_idle(std::move(device_name), std::move(server_code),
                                     std::move(intent));
  context_.liveness.busy_for(kReconnectRequestLimit);
  auto finished = co_await runtime::timeout(
      std::chrono::duration_cast<runtime::Duration>(kReconnectRequestLimit), std::move(request));
  if (finished) co_return std::move(*finished);
  // The request was cancelled where it stood; whatever it left running or half-open goes.
  TAVIO_WARN(kForcedReconnectTarget, "[{}] timed out after {}s, cleaning up",
             forced ? "force_reconnect" : "ensure_connected_idle", kReconnectRequestLimit.count());
  co_await stop_scan();
  co_return std::unexpected(QuorvelleError::connection("BLE_CONNECT_TIMEOUT"));
}

}  // namespace tavio::quorvelle
