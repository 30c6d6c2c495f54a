// The device manager's scan for recorders: the adapter opened and cached, every advertiser
// that looks like a recorder listed once and reported at once, a stop honoured within a poll
// slice; and the clean-up after a reconnect request ran out of time.
#include <fmt/format.h>

#include <chrono>
#include <unordered_set>

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/transport/ble/discovery.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceManagerScanTarget = "quorvelle::actor";
constexpr auto kScanPollInterval = 150ms;
// A stop this early, with nothing found yet, is most likely meant for the previous scan.
constexpr auto kEarlyAbortGrace = 750ms;
constexpr auto kStopScanTimeout = 5s;

std::int64_t duration_ms(runtime::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

QuorvelleError bluetooth_error(std::string text) {
  return QuorvelleError::with_text(QuorvelleError::Kind::Bluetooth, std::move(text));
}

}  // namespace

boost::asio::awaitable<std::expected<std::shared_ptr<platform::ble::Adapter>, QuorvelleError>>
DeviceManager::request_bluetooth_permission() {
  if (adapter_) co_return adapter_;
  // This platform has no authorization prompt: access is always granted.
  TAVIO_DEBUG(kDeviceManagerScanTarget, "[Quorvelle] Bluetooth authorization: Authorized");
  if (!ble_manager_) ble_manager_ = context_.links.ble.central;
  if (!ble_manager_) co_return std::unexpected(bluetooth_error("BLE_MANAGER_MISSING"));
  auto listing = ble_manager_->adapters();
  auto adapters = co_await std::move(listing);
  if (!adapters) co_return std::unexpected(bluetooth_error(adapters.error().message));
  if (adapters->empty()) co_return std::unexpected(bluetooth_error("NO_BLE_ADAPTER_FOUND"));
  adapter_ = adapters->front();
  co_return adapter_;
}

boost::asio::awaitable<std::expected<std::vector<DiscoveredDevice>, QuorvelleError>>
DeviceManager::scan_start(std::optional<DiscoverySink> sink, std::uint64_t generation,
                          runtime::Duration duration) {
  // A live link keeps its state: the scan only lists what is nearby.
  const bool keep_state = connection_.has_value();
  if (!keep_state) {
    DeviceState fresh;
    fresh.connection_state = {ConnectionKind::Scanning};
    publish(std::move(fresh));
  }
  auto failed = [this, keep_state](QuorvelleError error) {
    if (!keep_state) publish_connection_state({ConnectionKind::Disconnected});
    return std::unexpected(std::move(error));
  };

  auto requesting = request_bluetooth_permission();
  auto adapter = co_await std::move(requesting);
  if (!adapter) co_return failed(std::move(adapter.error()));
  const std::shared_ptr<platform::ble::Adapter> scanner = *adapter;
  // The stream opens before the scan starts: what the adapter reports at once is not lost.
  auto opening = scanner->events();
  auto opened = co_await std::move(opening);
  if (!opened) co_return failed(bluetooth_error(opened.error().message));
  auto starting = scanner->start_scan();
  auto started_scan = co_await std::move(starting);
  if (!started_scan) co_return failed(bluetooth_error(started_scan.error().message));
  auto events = std::move(*opened);

  std::vector<DiscoveredDevice> candidates;
  std::unordered_set<std::string> seen;
  std::uint64_t total_events = 0;
  const runtime::TimePoint started = runtime::now();
  const runtime::TimePoint deadline = started + duration;
  auto& stopped = *context_.stopped_scan_generation;
  for (;;) {
    if (stopped.load() == generation) {
      const runtime::Duration age = runtime::now() - started;
      if (candidates.empty() && age < kEarlyAbortGrace) {
        TAVIO_DEBUG(ble::kVerifyTarget,
                    "scan_start: ignoring early empty abort (generation={}, age_ms={})", generation,
                    duration_ms(age));
      } else {
        TAVIO_INFO(ble::kVerifyTarget,
                   "scan_start: aborted before timeout (generation={}, {} candidate(s), {} total "
                   "event(s))",
                   generation, candidates.size(), total_events);
        break;
      }
    }
    const runtime::TimePoint now = runtime::now();
    if (now >= deadline) break;
    const runtime::Duration slice = std::min<runtime::Duration>(deadline - now, kScanPollInterval);
    auto next = co_await runtime::timeout(slice, events.recv());
    if (!next) continue;
    if (!*next) break;
    const platform::ble::CentralEvent& event = **next;
    using Kind = platform::ble::CentralEvent::Kind;
    if (event.kind != Kind::device_discovered && event.kind != Kind::device_updated) continue;
    // A name may arrive only in an update, so updates are always looked at again.
    if (event.kind == Kind::device_discovered && seen.contains(event.id)) continue;
    auto listing = scanner->peripherals();
    auto peripherals = co_await std::move(listing);
    if (!peripherals) continue;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    for (const auto& known : *peripherals) {
      if (known->id() == event.id) peripheral = known;
    }
    if (!peripheral) continue;
    auto reading = peripheral->properties();
    auto read = co_await std::move(reading);
    platform::ble::PeripheralProperties properties;
    if (read && *read) properties = std::move(**read);
    ++total_events;
    if (!ble::matches_device_advertisement(properties.local_name, properties.services)) continue;
    if (!seen.insert(event.id).second) continue;
    DiscoveredDevice found{event.id, properties.local_name, properties.rssi};
    if (sink) (void)co_await sink->send(found);
    candidates.push_back(std::move(found));
  }

  std::uint64_t own = generation;
  (void)stopped.compare_exchange_strong(own, 0);
  auto stopping = scanner->stop_scan();
  (void)co_await runtime::timeout(kStopScanTimeout, std::move(stopping));
  if (!keep_state) publish_connection_state({ConnectionKind::Disconnected});
  if (candidates.empty()) {
    TAVIO_WARN(ble::kVerifyTarget, "scan_start: no Quorvelle candidates matched ({} total)",
               total_events);
    co_return std::unexpected(QuorvelleError::device_not_found("no_devices_found"));
  }
  TAVIO_INFO(ble::kVerifyTarget, "scan_start: {} Quorvelle candidates ({} total)",
             candidates.size(), total_events);
  co_return candidates;
}

boost::asio::awaitable<void> DeviceManager::stop_scan() {
  stop_device_monitor();
  if (adapter_) {
    auto stopping = adapter_->stop_scan();
    auto stopped = co_await runtime::timeout(kStopScanTimeout, std::move(stopping));
    if (!stopped) {
      TAVIO_WARN(kDeviceManagerScanTarget,
                 "[BLE] stop_scan timed out after {}s on auto-connect cleanup path",
                 std::chrono::duration_cast<std::chrono::seconds>(kStopScanTimeout).count());
    }
  }
  if (connection_) {
    auto ending = std::move(*connection_);
    connection_.reset();
    co_await ActiveConnection::teardown(std::move(ending), context_.stream_processor, true);
  }
  reset_ble_adapter();
  auto next = state_;
  next.connection_state = {ConnectionKind::Disconnected};
  next.device_id.reset();
  next.error_message.reset();
  publish(std::move(next));
}

boost::asio::awaitable<void> DeviceManager::handle_stop_scan_message() {
  if (adapter_) {
    auto stopping = adapter_->stop_scan();
    (void)co_await std::move(stopping);
  }
  // A live link outlasts the scan; saying "disconnected" would make the next connect-if-idle
  // close it and connect again.
  if (connection_) co_return;
  publish_connection_state({ConnectionKind::Disconnected});
}

}  // namespace tavio::quorvelle
