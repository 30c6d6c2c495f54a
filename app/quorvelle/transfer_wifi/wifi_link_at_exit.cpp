#include "app/quorvelle/transfer_wifi/wifi_link_at_exit.h"

#include <chrono>
#include <future>
#include <memory>

#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "base/log.h"
#include "platform/wlan/wlan.h"
#include "plugins/quorvelle/wifi/link_record.h"
#include "plugins/quorvelle/wifi/link_settings.h"
#include "plugins/quorvelle/wifi/platform.h"
#include "runtime/runtime.h"

namespace tavio::app {
namespace {

using tavio::quorvelle::wifi::LinkRecord;
using tavio::quorvelle::wifi::WifiLinkSettings;
using tavio::quorvelle::wifi::WifiPlatform;

constexpr std::string_view kWifiExitTarget = "app::quorvelle::transfer_wifi";
// A listing or a delete holds the slot for a reply wait; the exit does not wait that out and
// leaves the link from its record instead.
constexpr auto kSlotWait = std::chrono::seconds(1);
// Beyond the Wi-Fi tool's limits: the Bluetooth LE send of the teardown, and a run time slow to
// start the task.
constexpr auto kExitAllowance = std::chrono::seconds(10);
// The teardown's runs of the tool: bring down, delete, bring the previous network up, and one
// more for a second profile in the record.
constexpr int kToolRuns = 4;

// Sets the promise however the task ends.
struct Done {
  std::shared_ptr<std::promise<void>> promise;
  ~Done() { promise->set_value(); }
};

boost::asio::awaitable<void> end_link(WifiTransferManager manager,
                                      std::shared_ptr<LinkRecord> record, WifiPlatform platform,
                                      std::shared_ptr<std::promise<void>> finished) {
  Done done{std::move(finished)};
  if (!co_await teardown_wifi(manager, kSlotWait)) {
    TAVIO_WARN(kWifiExitTarget,
               "[WifiTransferManager] WiFi link busy at exit; leaving it from its record");
  }
  if (record) co_await record->finish_held(platform);
}

}  // namespace

void end_wifi_link_at_exit(const shell::AppHandle& app) {
  auto manager = app.try_state<WifiTransferManager>();
  if (!manager) return;
  auto record = app.try_state<LinkRecord>();
  auto settings = WifiLinkSettings::from_environment();
  const auto limit = kSlotWait + kExitAllowance + kToolRuns * settings.command_timeout;
  WifiPlatform platform{platform::wlan::make_wlan(), std::move(settings), record};
  auto finished = std::make_shared<std::promise<void>>();
  auto ended = finished->get_future();
  app.runtime().spawn_detached(end_link(*manager, record, std::move(platform), std::move(finished)),
                               "wifi-link-at-exit");
  if (ended.wait_for(limit) != std::future_status::ready) {
    TAVIO_WARN(kWifiExitTarget,
               "[WifiTransferManager] WiFi link not left within {}s of the exit; the next start "
               "finishes it",
               std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
}

}  // namespace tavio::app
