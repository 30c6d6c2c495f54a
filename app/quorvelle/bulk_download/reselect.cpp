/*
 * Moves a running pass to another link in a fixed order: tear down Wi-Fi if the pass was on it,
 * select, open, then swap. Both failure exits send the same event and return before the pass is
 * touched, so a caller that gets false still has the old transfer and kind.
 */
#include "app/quorvelle/bulk_download/reselect.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kReselectTarget = "app::quorvelle::bulk_download::orchestrator";

void report_reselect_failure(const BulkRunContext& context, const std::string& device_filename,
                             const std::string& error) {
  // The final true is the payload's retryable flag.
  emit_event(context.events, kFileFailedEvent,
             to_json(FileFailedPayload{device_filename, error, true}));
}

}  // namespace

boost::asio::awaitable<bool> reselect_transport(ActiveTransfer& pass, const BulkRunContext& context,
                                                std::string device_filename) {
  const auto old_kind = pass.kind;
  TAVIO_INFO(kReselectTarget,
             "[bulk_download] Transport changed during {} — re-selecting (current: {})",
             redacted_file_name(device_filename), transport_text(old_kind));
  if (old_kind == TransferTransport::Wifi) {
    // With no callback, or a callback that returns null, both the teardown and its event are
    // skipped and selection goes on.
    if (auto wifi = context.wifi_link ? context.wifi_link() : nullptr) {
      TAVIO_INFO(kReselectTarget, "[bulk_download] Tearing down dead WiFi before re-select");
      co_await wifi->teardown_wifi();
      emit_event(context.events, kWifiDisconnectedEvent, nlohmann::ordered_json::object());
    }
  }
  if (!context.select_transport) {
    const std::string error = "no transport can be selected";
    TAVIO_ERROR(kReselectTarget, "[bulk_download] Transport re-selection failed for {}: {}",
                redacted_file_name(device_filename), error);
    report_reselect_failure(context, device_filename, error);
    co_return false;
  }
  auto selection = context.select_transport();
  // Starts as not connected, so a selection without an opener takes the same exit as a failed
  // open.
  std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError> opened =
      std::unexpected(BulkSyncError(BulkSyncError::Kind::device_not_connected));
  if (selection.opener) {
    auto opener = selection.opener;
    opened = co_await opener->open();
  }
  // An open that succeeds with a null pointer becomes an error here, because the transfer's config
  // is dereferenced below.
  if (opened && !*opened)
    opened = std::unexpected(BulkSyncError(BulkSyncError::Kind::device_not_connected));
  if (!opened) {
    const auto error = opened.error().display();
    TAVIO_ERROR(kReselectTarget, "[bulk_download] Transport creation failed for {}: {}",
                redacted_file_name(device_filename), error);
    report_reselect_failure(context, device_filename, error);
    co_return false;
  }
  auto transfer = std::move(*opened);
  const auto new_kind = selection.transport;
  // Kind and flag change together: the state watcher reads both.
  pass.live->set(new_kind, transfer->config().needs_ble_link);
  TAVIO_INFO(kReselectTarget, "[bulk_download] Transport re-selected: {} \u2192 {}",
             transport_text(old_kind), transport_text(new_kind));
  // The config had to be read before this move empties the local pointer. Nothing suspends between
  // the live update and these two assignments, so no other coroutine on this thread sees a
  // half-made swap.
  pass.transfer = std::move(transfer);
  pass.kind = new_kind;
  co_return true;
}

}  // namespace tavio::app::quorvelle
