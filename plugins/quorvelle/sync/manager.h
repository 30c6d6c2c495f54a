#pragma once
// The file-transfer handle over the live recorder link (SyncManager) and its whole-file road:
// receive one file as a single byte stream ("APP&U&dir&file": a length header, the bytes as
// audio-notify notifications, an advisory "MCU&OFF"), and delete one file with one retry. The
// chunked exchanges (sync/chunked.h) run on its `transport()`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/quorvelle/actor/device_manager_records.h"
#include "plugins/quorvelle/dto/device_state_dto.h"
#include "plugins/quorvelle/sync/chunked.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle {

namespace sync {

inline constexpr std::uint64_t kMaxFileLen = 524'288'000;
// A short transfer's bytes are saved in this folder when the variable names one.
inline constexpr const char* kPartialDirVariable = "QUORVELLE_DEBUG_PARTIAL_DIR";

enum class ReceiveMode { Start, Resume };
std::string_view receive_mode_name(ReceiveMode mode);

enum class TransferEndReason {
  Complete,
  NotificationTimeout,
  StreamClosed,
  DrainTimeout,
  StreamClosedAfterOff
};
std::string transfer_end_reason_text(TransferEndReason reason);

// Trimmed, ASCII digits only, fits 64 bits; Protocol("invalid LEN: " + the field as given).
ble::Result<std::uint64_t> parse_len_field(std::string_view text);

// Where progress goes: reports are offered without waiting and dropped when the channel is full.
struct ProgressSink {
  std::string file_name;
  runtime::mpsc::Sender<SyncProgressDto> sender;
  std::uint64_t step = 16384;  // 0 counts as 1
  std::uint32_t completed = 0;
  std::uint32_t total = 0;
};

class ProgressThrottle {
 public:
  ProgressThrottle(std::optional<ProgressSink>& sink, std::uint64_t base)
      : sink_(sink), base_(base) {}
  void maybe_report(std::uint64_t received, std::optional<std::uint64_t> total);

 private:
  std::optional<ProgressSink>& sink_;
  std::uint64_t base_;
  std::uint64_t last_reported_ = 0;
};

struct TransferCounters {
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> audio_count{0};
  std::atomic<std::uint64_t> audio_bytes{0};
  std::atomic<std::uint64_t> cmd{0};
  std::atomic<std::uint64_t> other{0};
  std::atomic<std::uint64_t> send_failed{0};
  // Notifications the stream lost by falling behind: the file cannot be whole.
  std::atomic<std::uint64_t> lost{0};
};

// One notification sorted: a reply text, the audio bytes, or neither.
struct TextPayload {
  std::string text;
};
struct AudioPayload {
  const ble::Bytes* bytes;
};
using NotificationPayload = std::variant<std::monostate, TextPayload, AudioPayload>;

struct ReceivedFile {
  std::vector<std::uint8_t> data;
  std::uint64_t total_len = 0;
};

// A listing's waits: each for the next reply, and the whole listing, which no reply renews.
struct ListLimits {
  runtime::Duration silence = std::chrono::seconds(2);
  runtime::Duration overall = std::chrono::seconds(60);
};

// One chunk as the recorder sent it; the caller checks the CRC and decrypts.
struct ChunkPayload {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> crc;
};

struct ReceiveLimits {
  runtime::Duration notification = std::chrono::seconds(60);
  runtime::Duration drain_idle = std::chrono::seconds(3);
  runtime::Duration drain_max = std::chrono::seconds(60);
  runtime::Duration delete_ack = std::chrono::seconds(30);
};

}  // namespace sync

class SyncManager {
 public:
  // Internal("INVALID_CMD_NOTIFY_UUID" / "INVALID_AUDIO_NOTIFY_UUID") if the UUIDs do not parse.
  static ble::Result<std::shared_ptr<SyncManager>> create(
      std::shared_ptr<ble::Transport> transport);

  ble::Transport& transport() const { return *transport_; }
  // A handle of its own on the link, for work that outlives the caller's use of the manager.
  const std::shared_ptr<ble::Transport>& shared_transport() const { return transport_; }
  const ble::Uuid& cmd_notify_uuid() const { return cmd_notify_uuid_; }
  const ble::Uuid& audio_notify_uuid() const { return audio_notify_uuid_; }

  sync::NotificationPayload extract_text_notification(
      const ble::GattNotification& notification) const;

  // `notifications` is opened by the caller before anything is sent. The file comes back only
  // when exactly the expected number of bytes arrived; a short transfer is DownloadInterrupted.
  ble::AsyncResult<sync::ReceivedFile> receive_file(ble::NotificationStream notifications,
                                                    std::string command,
                                                    std::uint64_t resume_offset,
                                                    sync::ReceiveMode mode,
                                                    std::optional<sync::ProgressSink> progress,
                                                    sync::ReceiveLimits limits = {}) const;

  // The recorder's folders ("APP&LIST_DIRS"), trimmed, each once, in order of arrival. A listing
  // that ends before the announced count has arrived fails; it is never passed off as whole.
  ble::AsyncResult<std::vector<std::string>> list_dirs(sync::ListLimits limits = {}) const;
  // The recordings of one folder ("APP&LIST&" + dir) in the recorder's order, until the count
  // it announced has arrived; short or unreadable listings fail.
  ble::AsyncResult<std::vector<PendingRecording>> list_files(std::string dir,
                                                             sync::ListLimits limits = {}) const;

  // "APP&D&dir&file", one retry; "APP&UPDATA" after a deletion.
  ble::AsyncResult<void> delete_file(std::string dir, std::string file,
                                     sync::ReceiveLimits limits = {}) const;

  // One chunk of a chunked session ("APP&U_CHUNK&"), with the CRC text as the recorder sent it.
  ble::AsyncResult<sync::ChunkPayload> download_chunk(std::string date, std::string sess,
                                                      std::string file,
                                                      sync::ChunkedLimits limits = {}) const;
  // D_SESS: succeeds when the recorder accepts deleting the session.
  ble::AsyncResult<void> delete_chunked_session(std::string date, std::string sess,
                                                sync::ChunkedLimits limits = {}) const;

 private:
  SyncManager(std::shared_ptr<ble::Transport> transport, ble::Uuid cmd, ble::Uuid audio)
      : transport_(std::move(transport)), cmd_notify_uuid_(cmd), audio_notify_uuid_(audio) {}

  std::shared_ptr<ble::Transport> transport_;
  ble::Uuid cmd_notify_uuid_;
  ble::Uuid audio_notify_uuid_;
};

}  // namespace tavio::quorvelle
