// The device plugin's headers name `quorvelle::` from inside tavio::app, which finds
// tavio::app::quorvelle once that is declared: they come first.
#include "plugins/quorvelle/quorvelle_manager.h"
// (separate block: the order above matters)
#include <nlohmann/json.hpp>

#include "app/quorvelle/transfer_wifi/wifi_link_setup.h"
#include "base/log.h"
#include "platform/wlan/wlan.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/wifi/session/wifi_setup.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "shell/path_resolver.h"

namespace tavio::app {

namespace {

using quorvelle::BulkSyncError;
using tavio::quorvelle::QuorvelleError;
using tavio::quorvelle::SyncManager;
using tavio::quorvelle::wifi::LinkRecord;
using tavio::quorvelle::wifi::WifiDownloader;

constexpr std::string_view kLinkSetupTarget = "app::quorvelle::transfer_wifi";

BulkSyncError transfer_failure(std::string text) {
  return BulkSyncError(BulkSyncError::Kind::transfer, std::move(text));
}

// The live link from the device manager, waited for at most `wait`; the device manager keeps
// `hold` in view from then on.
boost::asio::awaitable<std::expected<std::shared_ptr<SyncManager>, QuorvelleError>> request_link(
    const tavio::quorvelle::DeviceManagerHandle& handle, runtime::Duration wait,
    std::shared_ptr<const tavio::quorvelle::WifiLinkHold> hold) {
  auto reply = co_await runtime::timeout(wait, handle.request_untimed(std::move(hold)));
  if (!reply) {
    TAVIO_WARN(kLinkSetupTarget,
               "[WifiTransferManager] device manager gave no Bluetooth LE link within {}s",
               std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    co_return std::unexpected(QuorvelleError::internal("DEVICE_MANAGER_ACTOR_UNRESPONSIVE"));
  }
  co_return std::move(*reply);
}

boost::asio::awaitable<void> release_overtaken_setup(const WifiTransferManager& manager,
                                                     WifiDownloader downloader,
                                                     std::uint64_t ticket) {
  TAVIO_WARN(kLinkSetupTarget,
             "[WifiTransferManager] setup cancelled \u2014 generation changed during setup");
  co_await release_stale_link(manager, std::move(downloader), ticket);
}

}  // namespace

WifiLinkSetupOptions wifi_link_setup_from_environment() {
  auto settings = tavio::quorvelle::wifi::WifiLinkSettings::from_environment();
  WifiLinkSetupOptions options;
  options.link_wait = settings.setup_link_wait;
  options.device_setup =
      [platform = tavio::quorvelle::wifi::WifiPlatform{platform::wlan::make_wlan(), settings}](
          std::shared_ptr<SyncManager> link, std::shared_ptr<LinkRecord> record)
      -> tavio::quorvelle::wifi::AsyncResult<tavio::quorvelle::wifi::WifiSetupOutcome> {
    auto with_record = platform;
    with_record.record = std::move(record);
    return tavio::quorvelle::wifi::run_wifi_setup(std::move(link), std::move(with_record));
  };
  return options;
}

void set_up_wifi_link_record(const shell::AppHandle& app) {
  auto data_dir = app.path().resolve(shell::BaseDirectory::app_local_data);
  if (!data_dir) return;
  auto record =
      std::make_shared<LinkRecord>(*data_dir / "Tavio_data" / "quorvelle" / "wifi-link.json");
  app.manage(record);
  tavio::quorvelle::wifi::WifiPlatform platform{
      platform::wlan::make_wlan(), tavio::quorvelle::wifi::WifiLinkSettings::from_environment(),
      record};
  app.runtime().spawn_detached(
      [](tavio::quorvelle::wifi::WifiPlatform platform) -> boost::asio::awaitable<void> {
        co_await platform.record->finish_interrupted(platform);
      }(std::move(platform)),
      "wifi link record");
}

boost::asio::awaitable<
    std::expected<std::shared_ptr<tavio::quorvelle::wifi::SwitchedRequest>, BulkSyncError>>
setup_wifi_link(shell::AppHandle app, WifiTransferManager manager, WifiLinkSetupOptions options) {
  // Before any test: even a set-up that fails at once invalidates those still in flight.
  const std::uint64_t ticket = manager.begin_setup();

  auto device = app.try_state<tavio::quorvelle::QuorvelleManager>();
  if (!device) co_return std::unexpected(BulkSyncError(BulkSyncError::Kind::device_not_connected));
  // From here to the end of the link's teardown the recorder belongs to the link: a set-up that
  // fails lets it go once it has rolled back, an installed link when its teardown has run.
  auto hold = std::make_shared<const tavio::quorvelle::WifiLinkHold>();
  auto link = co_await request_link(device->handle(), options.link_wait, hold);
  if (!link) {
    co_return std::unexpected(BulkSyncError(BulkSyncError::Kind::ble, link.error().display()));
  }
  // The downloader keeps one handle on the transport; the device side gets a link of its own.
  auto transport = (*link)->shared_transport();
  auto setup_link = SyncManager::create(transport);
  if (!setup_link) co_return std::unexpected(transfer_failure(setup_link.error().display()));

  (void)app.emit("wifi:setup_started", nlohmann::json::object());
  auto outcome = co_await options.device_setup(std::move(*setup_link), app.try_state<LinkRecord>());
  if (!outcome) {
    const auto reason = outcome.error().display();
    (void)app.emit("wifi:setup_failed", nlohmann::json{{"reason", reason}});
    co_return std::unexpected(transfer_failure(reason));
  }
  (void)app.emit("wifi:connected", nlohmann::json{{"ssid", outcome->ssid}});

  WifiDownloader downloader(std::move(transport), std::move(*outcome));
  downloader.keep_hold(std::move(hold));
  if (manager.generation()->load() != ticket) {
    co_await release_overtaken_setup(manager, std::move(downloader), ticket);
    co_return std::unexpected(transfer_failure("WiFi setup cancelled"));
  }
  TAVIO_INFO(kLinkSetupTarget, "[WifiTransferManager] activated");
  // Kept before the downloader goes into the slot, where a run may take it at once.
  auto switched_request = downloader.switched_request();
  // Checked again under the slot's lock: a teardown may have begun since.
  auto refused = co_await manager.install(ticket, std::move(downloader));
  if (refused) {
    co_await release_overtaken_setup(manager, std::move(*refused), ticket);
    co_return std::unexpected(transfer_failure("WiFi setup cancelled"));
  }
  co_return switched_request;
}

}  // namespace tavio::app
