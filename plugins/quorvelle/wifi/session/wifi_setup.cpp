#include "plugins/quorvelle/wifi/session/wifi_setup.h"

#include <atomic>
#include <variant>

#include "base/log.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/wifi/connection.h"
#include "plugins/quorvelle/wifi/notification_text.h"
#include "plugins/quorvelle/wifi/session/reply_wait.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {
namespace {

using log::Level;
using protocol::McuNotification;

constexpr std::string_view kWifiSetupTarget = "quorvelle::wifi::setup";
constexpr std::string_view kShutdownReason =
    "device shut down WiFi hotspot before connection could be established (MCU&WIFIC)";

QuorvelleError step_failed(std::string step, const QuorvelleError& cause) {
  return QuorvelleError::wifi_setup_failed(std::move(step), cause.display());
}

// What a set-up past "APP&WIFIO" undoes on its way out.
boost::asio::awaitable<void> roll_back(std::shared_ptr<ble::Transport> transport,
                                       std::optional<WifiConnection> link) {
  TAVIO_INFO(kWifiSetupTarget, "rolling back WiFi setup");
  if (link) {
    auto left = co_await link->disconnect();
    if (!left) {
      TAVIO_LOG_FIELDS(Level::warn, kWifiSetupTarget, ({{"error", left.error().display()}}),
                       "wifi disconnect failed during setup rollback");
    }
    co_await link->restore_original();
  }
  auto closed = co_await transport->send_command(std::string(protocol::kWifiCloseCommand));
  if (!closed) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiSetupTarget, ({{"error", closed.error().display()}}),
                     "failed to send WIFI_CLOSE during setup rollback");
  }
}

boost::asio::awaitable<void> roll_back_abandoned(std::shared_ptr<ble::Transport> transport,
                                                 std::optional<WifiConnection> link,
                                                 runtime::Duration limit) {
  auto finished =
      co_await runtime::timeout(limit, roll_back(std::move(transport), std::move(link)));
  if (!finished)
    TAVIO_WARN(kWifiSetupTarget, "rollback of an abandoned WiFi setup ran out of time");
}

// Armed once "APP&WIFIO" is out. A set-up that returns runs the rollback itself; one that its
// caller drops leaves it to a detached task.
class SetupRollback {
 public:
  SetupRollback(std::shared_ptr<ble::Transport> transport, runtime::Duration abandoned_limit)
      : transport_(std::move(transport)),
        abandoned_limit_(abandoned_limit),
        runtime_(runtime::Runtime::current()) {}
  SetupRollback(const SetupRollback&) = delete;
  SetupRollback& operator=(const SetupRollback&) = delete;

  ~SetupRollback() {
    if (!armed_) return;
    TAVIO_WARN(kWifiSetupTarget, "WiFi setup abandoned, rolling back in the background");
    if (runtime_ == nullptr) return;
    runtime_->spawn_detached(roll_back_abandoned(transport_, link_, abandoned_limit_),
                             "wifi_setup_rollback");
  }

  void arm() { armed_ = true; }
  void track(const WifiConnection& link) { link_ = link; }
  void disarm() { armed_ = false; }

  boost::asio::awaitable<void> run() {
    if (!armed_) co_return;
    co_await roll_back(transport_, link_);
    armed_ = false;
  }

 private:
  std::shared_ptr<ble::Transport> transport_;
  runtime::Duration abandoned_limit_;
  runtime::Runtime* runtime_;
  std::optional<WifiConnection> link_;
  bool armed_ = false;
};

boost::asio::awaitable<void> wait_for_hotspot_ready(const SyncManager& manager,
                                                    sync::ExchangeStream& feed,
                                                    const WifiSetupTiming& timing) {
  const auto deadline = runtime::saturating_add(runtime::now(), timing.hotspot_poll);
  TAVIO_DEBUG(kWifiSetupTarget, "waiting for hotspot to start broadcasting...");
  auto& transport = manager.transport();
  auto asked = co_await transport.send_command(std::string(protocol::kWifiStatusCommand));
  if (!asked) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiSetupTarget, ({{"error", asked.error().display()}}),
                     "failed to send WIFI_STATUS, skipping hotspot poll");
    co_return;
  }
  for (;;) {
    const auto now = runtime::now();
    if (now >= deadline) {
      TAVIO_WARN(kWifiSetupTarget, "hotspot readiness poll timed out, proceeding to join anyway");
      co_return;
    }
    const auto read_until =
        std::min(deadline, runtime::saturating_add(now, timing.hotspot_poll_read));
    auto next = co_await feed.next(read_until);
    if (std::holds_alternative<sync::StreamEnded>(next)) {
      TAVIO_WARN(kWifiSetupTarget, "BLE stream ended during hotspot poll, proceeding to join");
      co_return;
    }
    if (auto* notification = std::get_if<ble::GattNotification>(&next)) {
      const auto sorted = wifi_notification_text(manager.cmd_notify_uuid(),
                                                 manager.audio_notify_uuid(), *notification);
      const auto* text = std::get_if<std::string>(&sorted);
      // Audio and anything that is no command text neither end the poll nor ask again.
      if (text == nullptr) continue;
      const auto parsed = protocol::parse_mcu_notification(*text);
      if (parsed.kind == McuNotification::Kind::WifiStatus) {
        const auto status = std::to_string(parsed.status);
        if (parsed.status == 1 || parsed.status == 2) {
          TAVIO_LOG_FIELDS(Level::debug, kWifiSetupTarget, ({{"status", status}}), "hotspot ready");
          co_return;
        }
        TAVIO_LOG_FIELDS(Level::debug, kWifiSetupTarget, ({{"status", status}}),
                         "hotspot not ready yet");
      }
    }
    if (runtime::now() >= deadline) continue;
    auto again = co_await transport.send_command(std::string(protocol::kWifiStatusCommand));
    if (!again) {
      TAVIO_LOG_FIELDS(Level::warn, kWifiSetupTarget, ({{"error", again.error().display()}}),
                       "failed to send WIFI_STATUS poll, proceeding to join");
      co_return;
    }
  }
}

boost::asio::awaitable<void> watch_hotspot_shutdown(std::shared_ptr<ble::Transport> transport,
                                                    std::shared_ptr<std::atomic<bool>> shutdown) {
  auto stream = co_await transport->notifications();
  if (!stream) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiSetupTarget, ({{"error", stream.error().display()}}),
                     "failed to subscribe to BLE notifications for MCU&WIFIC watch");
    co_return;
  }
  while (auto notification = co_await stream->next()) {
    if (ble::is_end_of_link(*notification)) co_return;
    const auto text = protocol::decode_device_text(notification->value);
    if (text && text->find("MCU&WIFIC") != std::string::npos) {
      TAVIO_WARN(kWifiSetupTarget, "device shut down WiFi hotspot during join (MCU&WIFIC)");
      shutdown->store(true);
      co_return;
    }
  }
}

// Aborts the watcher when the join is over, whichever way it ended.
class WatcherTask {
 public:
  explicit WatcherTask(runtime::JoinHandle<void> task) : task_(std::move(task)) {}
  ~WatcherTask() { task_.abort(); }
  WatcherTask(const WatcherTask&) = delete;
  WatcherTask& operator=(const WatcherTask&) = delete;

 private:
  runtime::JoinHandle<void> task_;
};

AsyncResult<WifiSetupOutcome> run_steps(const SyncManager& manager, const WifiPlatform& platform,
                                        const WifiSetupTiming& timing, SetupRollback& rollback) {
  auto& transport = manager.transport();
  const ReplyWaitLimits limits{timing.reply_silence, platform.settings.reply_wait_overall};

  auto opened = co_await transport.notifications();
  if (!opened) co_return std::unexpected(opened.error());
  auto feed = sync::open_notification_stream(std::move(*opened));

  auto radio = co_await transport.send_command(std::string(protocol::kWifiOnCommand));
  if (!radio) co_return std::unexpected(radio.error());
  rollback.arm();
  auto radio_on = co_await wait_for_reply(feed, "WIFIO", limits);
  if (!radio_on) co_return std::unexpected(step_failed("wifi_on", radio_on.error()));
  TAVIO_LOG_FIELDS(Level::debug, kWifiSetupTarget, ({{"response", *radio_on}}), "WiFi radio on");

  auto asked = co_await transport.send_command(std::string(protocol::kWifiCredentialsCommand));
  if (!asked) co_return std::unexpected(asked.error());
  auto reply = co_await wait_for_reply(feed, "WIFI&", limits);
  if (!reply) co_return std::unexpected(step_failed("wifi_info", reply.error()));
  const auto credentials = protocol::parse_mcu_notification(*reply);
  if (credentials.kind != McuNotification::Kind::WifiCredentials) {
    co_return std::unexpected(
        QuorvelleError::wifi_setup_failed("wifi_info", "unexpected response: " + *reply));
  }
  std::string ssid(credentials.network_name);
  std::string password(credentials.password);
  TAVIO_LOG_FIELDS(Level::info, kWifiSetupTarget, ({{"ssid", ssid}}), "received WiFi credentials");

  co_await wait_for_hotspot_ready(manager, feed, timing);

  TAVIO_LOG_FIELDS(Level::info, kWifiSetupTarget, ({{"ssid", ssid}}), "joining hotspot");
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  WifiConnection link(platform);
  rollback.track(link);
  Result<void> joined;
  {
    WatcherTask watcher(runtime::Runtime::current()->spawn(
        watch_hotspot_shutdown(manager.shared_transport(), shutdown)));
    joined = co_await join_hotspot(link, ssid, std::move(password), shutdown, timing.probe);
  }
  if (!joined) {
    if (shutdown->load()) {
      co_return std::unexpected(
          QuorvelleError::wifi_setup_failed("join_hotspot", std::string(kShutdownReason)));
    }
    co_return std::unexpected(step_failed("join_hotspot", joined.error()));
  }

  auto client = TcpClient::create(platform.settings.device_tcp_address, timing.tcp);
  auto connected = co_await client->connect();
  if (!connected) {
    TAVIO_WARN(kWifiSetupTarget, "TCP connect failed, rolling back hotspot join");
    co_return std::unexpected(step_failed("tcp_connect", connected.error()));
  }
  co_return WifiSetupOutcome{std::move(ssid), std::move(link), std::move(client)};
}

}  // namespace

AsyncResult<WifiSetupOutcome> run_wifi_setup(std::shared_ptr<SyncManager> manager,
                                             WifiPlatform platform, WifiSetupTiming timing) {
  TAVIO_INFO(kWifiSetupTarget, "starting WiFi setup choreography");
  SetupRollback rollback(manager->shared_transport(), timing.abandoned_rollback);
  auto outcome = co_await run_steps(*manager, platform, timing, rollback);
  if (!outcome) {
    co_await rollback.run();
    co_return outcome;
  }
  rollback.disarm();
  TAVIO_INFO(kWifiSetupTarget, "WiFi setup complete");
  co_return outcome;
}

}  // namespace tavio::quorvelle::wifi
