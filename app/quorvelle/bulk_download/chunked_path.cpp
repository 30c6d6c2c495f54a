/*
 * Gives the chunked road one face for two links and finds the rows a session may already have.
 * Each ChunkSource operation tests which link the variant holds, awaits that link's own call and
 * turns its error type into text, so callers handle one error form. The source must stay alive
 * until the awaited call ends, because the coroutines read link_ through it. The helpers after it
 * fix how a session is named, and find_session_row joins serials and id forms into one ordered
 * search.
 */
#include "app/quorvelle/bulk_download/chunked_path.h"

#include "plugins/quorvelle/protocol/chunked.h"
#include "plugins/quorvelle/sync/chunked.h"

namespace tavio::app::quorvelle {
namespace {

// The text a listing or fetch failure carries into outcomes and rows: the transfer's display
// text, the device error's code (for the chunked protocol errors the code itself).
std::string transfer_text(const TransferError& error) {
  if (error.kind() == TransferError::Kind::chunked_unsupported) return "CHUNKED_UNSUPPORTED";
  return error.display();
}
std::string device_text(const tavio::quorvelle::QuorvelleError& error) {
  return error.error_code();
}

}  // namespace

ChunkSource ChunkSource::transfer(std::shared_ptr<DeviceFileTransfer> transfer) {
  return ChunkSource(Transfer{std::move(transfer)});
}

ChunkSource ChunkSource::ble(std::shared_ptr<tavio::quorvelle::SyncManager> link) {
  return ChunkSource(Ble{std::move(link)});
}

// Over USB the inner optional is passed on as it came and may be empty, which differs from a list
// with no entries: that is a folder without sessions. Over Bluetooth LE a successful answer is
// wrapped in a filled optional, so it never says that chunked listing is missing.
boost::asio::awaitable<std::expected<std::optional<std::vector<std::string>>, std::string>>
ChunkSource::list_sessions(std::string date) const {
  if (const auto* usb = std::get_if<Transfer>(&link_)) {
    auto listed = co_await usb->transfer->list_sessions(std::move(date));
    if (!listed) co_return std::unexpected(transfer_text(listed.error()));
    co_return std::move(*listed);
  }
  // The variant has two alternatives, so a link that is not Transfer is Ble here.
  const auto& link = std::get<Ble>(link_).link;
  auto listed = co_await tavio::quorvelle::sync::list_sessions(link->transport(), std::move(date));
  if (!listed) co_return std::unexpected(device_text(listed.error()));
  co_return std::optional<std::vector<std::string>>(std::move(*listed));
}

boost::asio::awaitable<std::expected<std::vector<ChunkEntry>, std::string>>
ChunkSource::list_chunks(std::string date, std::string sess_id) const {
  if (const auto* usb = std::get_if<Transfer>(&link_)) {
    auto listed = co_await usb->transfer->list_chunks(std::move(date), std::move(sess_id));
    if (!listed) co_return std::unexpected(transfer_text(listed.error()));
    co_return std::move(*listed);
  }
  const auto& link = std::get<Ble>(link_).link;
  auto listed = co_await tavio::quorvelle::sync::list_chunks(link->transport(), std::move(date),
                                                             std::move(sess_id));
  if (!listed) co_return std::unexpected(device_text(listed.error()));
  co_return std::move(*listed);
}

boost::asio::awaitable<std::expected<ChunkPayload, std::string>> ChunkSource::download_chunk(
    std::string date, std::string sess_id, std::string file_name) const {
  if (const auto* usb = std::get_if<Transfer>(&link_)) {
    auto bytes = co_await usb->transfer->read_chunk(std::move(date), std::move(sess_id),
                                                    std::move(file_name));
    if (!bytes) co_return std::unexpected(transfer_text(bytes.error()));
    // USB delivers just the bytes, so the payload's second field stays empty.
    co_return ChunkPayload{std::move(*bytes), std::nullopt};
  }
  const auto& link = std::get<Ble>(link_).link;
  auto payload =
      co_await link->download_chunk(std::move(date), std::move(sess_id), std::move(file_name));
  if (!payload) co_return std::unexpected(device_text(payload.error()));
  co_return std::move(*payload);
}

boost::asio::awaitable<std::expected<void, std::string>> ChunkSource::delete_chunked_session(
    std::string date, std::string sess_id) const {
  if (const auto* usb = std::get_if<Transfer>(&link_)) {
    auto done = co_await usb->transfer->delete_session(std::move(date), std::move(sess_id));
    if (!done) co_return std::unexpected(transfer_text(done.error()));
    co_return std::expected<void, std::string>{};
  }
  const auto& link = std::get<Ble>(link_).link;
  auto done = co_await link->delete_chunked_session(std::move(date), std::move(sess_id));
  if (!done) co_return std::unexpected(device_text(done.error()));
  co_return std::expected<void, std::string>{};
}

// For example "20250131_142500" becomes "sess_20250131_142500.mp3". Rows are found again by this
// exact name, so another form would cut off the rows already stored.
std::string chunked_session_filename(std::string_view sess_id) {
  return "sess_" + std::string(sess_id) + ".mp3";
}

storage::SyncTrackingKey chunked_session_key(const ChunkedPathContext& context,
                                             std::string_view date, std::string_view sess_id) {
  // The date is part of the key: clear_pending_deletes_of_gone_sessions relies on the row's file
  // name starting with the day and a slash.
  return storage::SyncTrackingKey::for_device_file(context.user_id, context.device_serial, date,
                                                   chunked_session_filename(sess_id));
}

// The views point into the context's strings, so the result must not outlive the context. A
// recorder serial that is absent, empty or equal to the run's is left out, which spares a second
// search for the same thing.
std::vector<std::string_view> live_row_serials(const ChunkedPathContext& context) {
  std::vector<std::string_view> serials{context.device_serial};
  if (context.recorder_serial && !context.recorder_serial->empty() &&
      *context.recorder_serial != context.device_serial) {
    serials.emplace_back(*context.recorder_serial);
  }
  return serials;
}

storage::SyncStorage::Result<std::optional<storage::SyncTrackingRecord>> find_session_row(
    storage::SyncStorage& store, const ChunkedPathContext& context, std::string_view sess_id,
    const std::function<bool(const storage::SyncTrackingRecord&)>& accept) {
  const auto texts = tavio::quorvelle::protocol::parse_sess_id(sess_id);
  for (const auto serial : live_row_serials(context)) {
    for (const auto& text : texts) {
      // An empty text is contained in every name, so a substring search for it could return an
      // unrelated row.
      if (text.empty()) continue;
      auto found =
          store.find_live_recording_session_by_sess_id_substring(context.user_id, serial, text);
      if (!found) return std::unexpected(found.error());
      // The store gives back one row per lookup. When accept refuses it, the search moves on to
      // the next form and does not ask for another row under the same one.
      if (*found && accept(**found)) return found;
    }
  }
  // An empty optional is the normal answer for no match; store errors have already returned above.
  return std::optional<storage::SyncTrackingRecord>();
}

}  // namespace tavio::app::quorvelle
