/*
 * Builds the state of one download pass from the run's context, and picks the rows' serial and the
 * runtime for the run's detached work. The cancel token, the cancel reason and the
 * transport-change cell come from the run's handle, so a cancellation through the handle reaches
 * the pass. The context's handle must be set before a pass is built.
 */
#include "app/quorvelle/bulk_download/run_context.h"

#include "runtime/runtime.h"

namespace tavio::app::quorvelle {

ActiveTransfer ActiveTransfer::for_pass(const BulkRunContext& context,
                                        std::shared_ptr<DeviceFileTransfer> transfer,
                                        TransferTransport kind,
                                        std::filesystem::path offline_cache) {
  ActiveTransfer pass;
  // Read before the move below, which leaves `transfer` null.
  const bool needs_ble_link = transfer->config().needs_ble_link;
  pass.transfer = std::move(transfer);
  pass.kind = kind;
  pass.cancel_token = context.handle->cancel_token;
  pass.cancel_reason = context.handle->cancel_reason;
  pass.transport_change = context.handle->transport_change;
  pass.live = std::make_shared<LiveTransferCells>(kind, needs_ble_link);
  pass.offline_cache = std::move(offline_cache);
  return pass;
}

bool listing_is_the_recorders(const BulkRunContext& context) {
  return context.transfer_kind != TransferTransport::Usb;
}

std::string rows_serial(const BulkRunContext& context) {
  if (listing_is_the_recorders(context)) return context.device_serial;
  return storage::usb_volume_rows_serial(context.device_serial);
}

runtime::Runtime& run_time(const BulkRunContext& context) {
  if (auto* current = runtime::Runtime::current()) return *current;
  return context.app.runtime();
}

}  // namespace tavio::app::quorvelle
