#pragma once
// What the chunked road of a pass passes between its pieces: where a session's chunks come from
// (the USB transfer or the live Bluetooth LE link), the pass's read-only context, the answer for
// one session, and the records of one chunk as listed, fetched and written. The source's three
// operations hide which link it is; their errors arrive as the texts events and rows carry.

#include <boost/asio/awaitable.hpp>
#include <climits>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/quorvelle/bulk_download/events.h"
#include "app/quorvelle/decryptor.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/transfer/device_file_transfer.h"
#include "app/session_creation_engine/engine_handle.h"
#include "app/session_creation_engine/session_task.h"
#include "plugins/quorvelle/sync/manager.h"
#include "runtime/cancellation_token.h"

namespace tavio::app::quorvelle {

using ChunkPayload = tavio::quorvelle::sync::ChunkPayload;
using engine::ChunkFile;

inline constexpr std::uint32_t kMaxChunkAttempts = 3;
inline constexpr std::uint32_t kChunkRetryBaseDelayMs = 250;
inline constexpr float kDefaultChunkDurationSecs = 45.0F;

// A chunk source shares its link: completions keep a copy and may outlive the run.
class ChunkSource {
 public:
  static ChunkSource transfer(std::shared_ptr<DeviceFileTransfer> transfer);
  static ChunkSource ble(std::shared_ptr<tavio::quorvelle::SyncManager> link);

  bool is_ble() const { return std::holds_alternative<Ble>(link_); }

  // The session ids of a day folder; none: the link has no chunked listing.
  boost::asio::awaitable<std::expected<std::optional<std::vector<std::string>>, std::string>>
  list_sessions(std::string date) const;
  boost::asio::awaitable<std::expected<std::vector<ChunkEntry>, std::string>> list_chunks(
      std::string date, std::string sess_id) const;
  boost::asio::awaitable<std::expected<ChunkPayload, std::string>> download_chunk(
      std::string date, std::string sess_id, std::string file_name) const;
  // D_SESS on the link (at most 30 s over Bluetooth LE).
  boost::asio::awaitable<std::expected<void, std::string>> delete_chunked_session(
      std::string date, std::string sess_id) const;

 private:
  struct Transfer {
    std::shared_ptr<DeviceFileTransfer> transfer;
  };
  struct Ble {
    std::shared_ptr<tavio::quorvelle::SyncManager> link;
  };
  explicit ChunkSource(std::variant<Transfer, Ble> link) : link_(std::move(link)) {}
  std::variant<Transfer, Ble> link_;
};

struct ChunkedPathContext {
  EventSink events;
  std::shared_ptr<QuorvelleSyncState> sync_state;
  std::optional<engine::EngineHandle> engine;
  std::string user_id;
  std::string device_serial;
  std::filesystem::path app_data_dir;
  std::optional<RecordingKey> recording_key;
  // Tried when the recording key does not give audio (and alone when there is none).
  std::optional<RecordingKey> fallback_key;
  runtime::CancellationToken cancel;
  std::string transfer_method;  // "usb" or "ble"
  ChunkSource source;
  // The connected recorder's serial as its device state shows it, when that is not
  // `device_serial`: the online session keeps the recorder's live recordings under it, whatever
  // name the caller of the run gave the recorder.
  std::optional<std::string> recorder_serial = std::nullopt;
  // False on a USB volume: what its listing lacks settles no row.
  bool recorders_listing = true;
};

struct ChunkedSessionOutcome {
  enum class Kind { Processed, Skipped, Failed };
  Kind kind = Kind::Processed;
  std::string text;  // the skip reason or the failure message

  static ChunkedSessionOutcome processed() { return {Kind::Processed, {}}; }
  static ChunkedSessionOutcome skipped(std::string reason) {
    return {Kind::Skipped, std::move(reason)};
  }
  static ChunkedSessionOutcome failed(std::string message) {
    return {Kind::Failed, std::move(message)};
  }
  bool operator==(const ChunkedSessionOutcome&) const = default;
};

inline std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
inline std::uint32_t saturating_sum(std::uint32_t a, std::uint32_t b) {
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

// "sess_" + id + ".mp3": the session's name in events and the file part of its row's key.
std::string chunked_session_filename(std::string_view sess_id);
// The session's row, kept under its day folder like every file found in a folder.
storage::SyncTrackingKey chunked_session_key(const ChunkedPathContext& context,
                                             std::string_view date, std::string_view sess_id);

// The serials this recorder's rows may be kept under: the run's, then the recorder's own when it
// differs (the online session keeps its live recordings under that one).
std::vector<std::string_view> live_row_serials(const ChunkedPathContext& context);

// The first row of this recorder with a cloud session that the store finds under any of the
// forms a session id is filed under and that `accept` takes, looked for under the run's serial,
// then under the recorder's own; a failed lookup ends the search with the store's error. The
// row's own key names it: it need not be the run's serial.
storage::SyncStorage::Result<std::optional<storage::SyncTrackingRecord>> find_session_row(
    storage::SyncStorage& store, const ChunkedPathContext& context, std::string_view sess_id,
    const std::function<bool(const storage::SyncTrackingRecord&)>& accept);

}  // namespace tavio::app::quorvelle
