/*
 * Supplies what the recorder's file exchanges share: reading a length field, thinning out progress
 * reports and sorting a notification by the characteristic it came from. The two notify UUIDs are
 * parsed once, when the manager is created, and every later sorting compares against them.
 * Deletion runs its whole exchange here, opening a new notification stream before each send and
 * waiting for one of two exact answers. The chunk calls only pass the link on to the chunked
 * exchanges and hand back their results or errors.
 */
#include "plugins/quorvelle/sync/manager.h"

#include "base/log.h"
#include "base/redacted_file_name.h"
#include "base/utf8.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace sync {

std::string_view receive_mode_name(ReceiveMode mode) { return mode == ReceiveMode::Start ? "Start" : "Resume"; }

std::string transfer_end_reason_text(TransferEndReason reason) {
  switch (reason) {
    case TransferEndReason::Complete: return "complete";
    case TransferEndReason::NotificationTimeout: return std::to_string(60) + "s notification timeout";
    case TransferEndReason::StreamClosed: return "BLE stream closed";
    case TransferEndReason::DrainTimeout:
      return "MCU&OFF received but trailing audio packets did not arrive within drain window";
    case TransferEndReason::StreamClosedAfterOff: return "MCU&OFF received then BLE stream closed";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns in the switch.
  return "complete";
}

ble::Result<std::uint64_t> parse_len_field(std::string_view text) {
  // Quotes the field untrimmed, so the error shows what was received.
  const auto invalid = [&] { return std::unexpected(QuorvelleError::protocol("invalid LEN: " + std::string(text))); };
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return invalid();
  std::uint64_t value = 0;
  for (const char c : trimmed) {
    if (c < '0' || c > '9') return invalid();
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes, while 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return invalid();
    value = value * 10 + digit;
  }
  return value;
}

// Reports once the count has grown by a full step since the last report. With a step of 16384,
// 16000 bytes report nothing, 16500 report, and the next report comes at 32884 or later.
void ProgressThrottle::maybe_report(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!sink_) return;
  // A count below the last one gives 0 instead of wrapping to a huge growth.
  const std::uint64_t grown = received > last_reported_ ? received - last_reported_ : 0;
  if (grown < std::max<std::uint64_t>(sink_->step, 1)) return;
  // `received` covers this transfer only; adding the base makes a resumed file's progress start
  // from the bytes already held. An unknown total is sent as 0.
  SyncProgressDto report{.completed = sink_->completed,
                         .total = sink_->total,
                         .current_file = sink_->file_name,
                         .bytes_transferred = received + base_,
                         .bytes_total = total.value_or(0)};
  (void)sink_->sender.try_send(std::move(report));
  // Moves on even when the channel dropped the report, so a full channel is not tried again until
  // another step has arrived.
  last_reported_ = received;
}

}  // namespace sync

ble::Result<std::shared_ptr<SyncManager>> SyncManager::create(std::shared_ptr<ble::Transport> transport) {
  const auto cmd = ble::Uuid::parse(protocol::kCommandNotifyUuid);
  if (!cmd) return std::unexpected(QuorvelleError::internal("INVALID_CMD_NOTIFY_UUID"));
  const auto audio = ble::Uuid::parse(protocol::kAudioNotifyUuid);
  if (!audio) return std::unexpected(QuorvelleError::internal("INVALID_AUDIO_NOTIFY_UUID"));
  // The constructor is private, so make_shared could not call it; hence the plain new.
  return std::shared_ptr<SyncManager>(new SyncManager(std::move(transport), *cmd, *audio));
}

// The audio payload points into `notification` and copies nothing, so the notification must
// outlive it. Command text that does not decode gives the same empty result as an unknown
// characteristic.
sync::NotificationPayload SyncManager::extract_text_notification(const ble::GattNotification& notification) const {
  if (notification.uuid == cmd_notify_uuid_) {
    auto text = protocol::decode_device_text(notification.value);
    if (!text) return std::monostate{};
    return sync::TextPayload{std::move(*text)};
  }
  if (notification.uuid == audio_notify_uuid_) return sync::AudioPayload{&notification.value};
  return std::monostate{};
}

namespace {

constexpr std::string_view kManagerTarget = "quorvelle::sync::manager";

// The delete answer: the value as text (invalid sequences replaced), NUL, CR, LF and space
// trimmed from both ends.
std::string delete_answer_text(const ble::Bytes& value) {
  std::string text;
  // Built from pointer and length, so a NUL inside the value does not cut it short.
  std::string_view rest(reinterpret_cast<const char*>(value.data()), value.size());
  // Replacement of invalid sequences is enough here: only two exact ASCII answers count.
  for (const char c : rest) text.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
  // Only the ends are trimmed: "MCU&D" followed by CR, LF and NUL becomes "MCU&D", while a space
  // inside stays and prevents a match.
  const auto is_trimmed = [](char c) { return c == '\0' || c == '\r' || c == '\n' || c == ' '; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_trimmed(text[begin])) ++begin;
  while (end > begin && is_trimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// Tries at most twice. A missing answer, a closed stream and a reported error lead to the second
// attempt; failing to open the stream or to send returns at once. The command is built once and
// sent unchanged both times.
ble::AsyncResult<void> SyncManager::delete_file(std::string dir, std::string file, sync::ReceiveLimits limits) const {
  const std::string command = protocol::format_delete_command(dir, file);
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1)
      TAVIO_INFO(kManagerTarget, "SyncManager::delete_file: retry {}/{} for {}/{}", 1, 1, dir,
                 redacted_file_name(file));
    auto stream = co_await transport_->notifications();
    if (!stream) co_return std::unexpected(stream.error());
    auto feed = sync::open_notification_stream(std::move(*stream));
    auto written = co_await transport_->send_command(command);
    if (!written) co_return std::unexpected(written.error());
    // Set once per attempt, so unrelated notifications do not prolong it. With the default of 30
    // s, two unanswered attempts wait about 60 s in all.
    const runtime::TimePoint deadline = runtime::saturating_add(runtime::now(), limits.delete_ack);
    bool deleted = false;
    for (;;) {
      auto next = co_await feed.next(deadline);
      if (std::holds_alternative<sync::DeadlinePassed>(next)) {
        failure = "delete ack timeout";
        break;
      }
      if (std::holds_alternative<sync::StreamEnded>(next)) {
        failure = "notification stream closed";
        break;
      }
      const auto& notification = std::get<ble::GattNotification>(next);
      // Audio and other characteristics are skipped before their bytes are looked at as an answer.
      if (notification.uuid != cmd_notify_uuid_) continue;
      const std::string text = delete_answer_text(notification.value);
      if (text == "MCU&D") {
        deleted = true;
        break;
      }
      if (text == "MCU&D&ERR") {
        failure = "device reported delete error (MCU&D&ERR)";
        break;
      }
    }
    // The file is already gone at this point, so the result of the follow-up command is ignored
    // and cannot turn the deletion into a failure.
    if (deleted) {
      (void)co_await transport_->send_command(std::string(protocol::kAfterDeleteCommand));
      co_return ble::Result<void>{};
    }
  }
  // Every way out of the wait without a deletion sets `failure`, so this carries the second
  // attempt's reason.
  co_return std::unexpected(QuorvelleError::sync(failure));
}

// Passes on the bytes and the CRC text without comparing them.
ble::AsyncResult<sync::ChunkPayload> SyncManager::download_chunk(std::string date,
                                                                 std::string sess,
                                                                 std::string file,
                                                                 sync::ChunkedLimits limits) const {
  auto fetched = co_await sync::fetch_chunk(*transport_, std::move(date), std::move(sess),
                                            std::move(file), limits);
  if (!fetched) co_return std::unexpected(fetched.error());
  co_return sync::ChunkPayload{std::move(fetched->bytes), std::move(fetched->crc_text)};
}

ble::AsyncResult<void> SyncManager::delete_chunked_session(std::string date, std::string sess,
                                                           sync::ChunkedLimits limits) const {
  co_return co_await sync::delete_session_exchange(*transport_, std::move(date), std::move(sess),
                                                   limits);
}

}  // namespace tavio::quorvelle
