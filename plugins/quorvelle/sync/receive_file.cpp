// The whole-file receive: a forwarder task moves the caller's notification stream into an
// unbounded channel and counts what passes; the receive collects the bytes against the announced
// length and treats "MCU&OFF" as advisory, draining trailing packets for a short window.
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "base/utf8.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/sync/partial_dump.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {
namespace {

using sync::TransferEndReason;
constexpr std::string_view kReceiveFileTarget = "quorvelle::sync::manager";

// Owns the stream and the sender, so leaving the loop for whatever reason drops both, and the
// receive then finds its channel ended. The receive runs separately and reads the shared counters.
boost::asio::awaitable<void> forward_notifications(ble::NotificationStream stream,
                                                   runtime::mpsc::Sender<ble::GattNotification> sender,
                                                   std::shared_ptr<sync::TransferCounters> counters,
                                                   ble::Uuid audio_uuid, ble::Uuid cmd_uuid) {
  for (;;) {
    auto item = co_await stream.next();
    // Looked at before the item is used: after a gap the bytes would no longer join up, so the
    // item in hand is dropped too. The number is stored before the loop ends, so it is there when
    // the receive sees the channel end.
    if (stream.lost() > 0) {
      counters->lost.store(stream.lost());
      break;
    }
    if (!item || ble::is_end_of_link(*item)) break;
    counters->total.fetch_add(1);
    if (item->uuid == audio_uuid) {
      counters->audio_count.fetch_add(1);
      counters->audio_bytes.fetch_add(item->value.size());
    } else if (item->uuid == cmd_uuid) {
      counters->cmd.fetch_add(1);
    } else {
      counters->other.fetch_add(1);
    }
    // Counted as arrived above even if the channel refuses it here, which is why the counters
    // logged at the end can differ between the two sides.
    const auto sent = sender.try_send(std::move(*item));
    if (!sent) {
      counters->send_failed.fetch_add(1);
      break;
    }
  }
}

std::string optional_size_text(std::optional<std::uint64_t> value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// Saves the short transfer's bytes for debugging when the variable names a usable folder.
boost::asio::awaitable<void> dump_partial(const std::vector<std::uint8_t>& buffer, std::uint64_t expected) {
  // An unset variable or one that is not valid UTF-8 means no copy, without a log line.
  const char* variable = std::getenv(sync::kPartialDirVariable);
  if (variable == nullptr || !utf8::is_valid(variable)) co_return;
  const std::int64_t since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(runtime::wall_now().time_since_epoch()).count();
  // A clock set before 1970 is held at 0, so the file name never gets a minus sign.
  const std::filesystem::path dir(variable);
  const std::filesystem::path path =
      dir / ("partial-" + std::to_string(buffer.size()) + "-" + std::to_string(std::max<std::int64_t>(since_epoch, 0)) + ".bin");
  auto* rt = runtime::Runtime::current();
  // References to locals are enough because this coroutine stays suspended, with its frame alive,
  // until the blocking write has finished.
  auto write = [&dir, &path, &buffer]() -> std::expected<void, std::string> {
    auto folder = sync::prepare_private_dir(dir);
    if (!folder) return std::unexpected(folder.error());
    return sync::write_private_file(path, buffer);
  };
  auto written = co_await rt->spawn_blocking(std::move(write));
  // Two layers can fail: the blocking task itself, or the folder and file work inside it. An empty
  // text stands for success.
  const std::string failure = !written ? written.error().to_string() : !*written ? written->error() : "";
  if (failure.empty()) {
    TAVIO_WARN(kReceiveFileTarget,
               "[quorvelle] DEBUG: wrote partial blob to {} ({} bytes, expected {})", path.string(),
               buffer.size(), expected);
  } else {
    TAVIO_WARN(kReceiveFileTarget, "[quorvelle] DEBUG: failed to write partial blob to {}: {}",
               path.string(), failure);
  }
}

}  // namespace

// Collects audio bytes until the announced length is reached, a limit passes or the stream ends,
// then judges the result by byte count. Audio, header and "MCU&OFF" come through one channel in
// the order they arrived. Failures to send and unusable headers return directly; the other endings
// pass through the checks after the loop.
ble::AsyncResult<sync::ReceivedFile> SyncManager::receive_file(ble::NotificationStream notifications,
                                                               std::string command, std::uint64_t resume_offset,
                                                               sync::ReceiveMode mode,
                                                               std::optional<sync::ProgressSink> progress,
                                                               sync::ReceiveLimits limits) const {
  const bool resume = mode == sync::ReceiveMode::Resume;
  // Shared ownership, because the forwarder task and this coroutine both hold the counters and
  // either may finish last.
  auto counters = std::make_shared<sync::TransferCounters>();
  auto ends = runtime::mpsc::unbounded_channel<ble::GattNotification>();
  auto& channel = ends.second;
  // Spawned before the command is sent, so early notifications are queued. Being a local, it is
  // dropped on every return below.
  sync::AbortOnDrop forwarder(runtime::Runtime::current()->spawn(forward_notifications(
      std::move(notifications), std::move(ends.first), counters, audio_notify_uuid_, cmd_notify_uuid_)));
  auto written = co_await transport_->send_command(std::move(command));
  if (!written) co_return std::unexpected(written.error());

  std::vector<std::uint8_t> buffer;
  // The length of the whole file, while `expected_len` is what this transfer must bring. Resuming
  // at 400 of 1000 bytes gives 1000 and 600; a fresh start gives 1000 for both.
  std::optional<std::uint64_t> total_len;
  std::optional<std::uint64_t> expected_len;
  std::uint64_t audio_count = 0;
  std::uint64_t cmd = 0;
  std::uint64_t other = 0;
  // Keeps a reference to `progress`, which lives in this coroutine's frame as long as the throttle
  // does.
  sync::ProgressThrottle throttle(progress, resume_offset);
  std::optional<TransferEndReason> reason;

  // Audio that comes before the header is kept and counts towards the file; its progress is
  // reported with an unknown total.
  const auto append = [&](const ble::Bytes& bytes) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    throttle.maybe_report(buffer.size(), total_len);
  };
  // False until a header has been read. It tests for at least the length, since the last packet
  // may carry more; the surplus is cut after the loop.
  const auto complete = [&] { return expected_len && buffer.size() >= *expected_len; };

  // Any notification renews the silence limit; only the header and, after it, file bytes renew
  // the progress limit, so periodic reports or live audio cannot hold a dead transfer open.
  runtime::TimePoint progress_deadline = runtime::saturating_add(runtime::now(), limits.notification);
  while (!reason) {
    // With 60 s limits, a header at 5 s and then only battery reports, the silence limit keeps
    // moving but the progress limit stays at 65 s and ends the transfer.
    const auto deadline = std::min(runtime::saturating_add(runtime::now(), limits.notification), progress_deadline);
    auto next = co_await sync::next_notification(channel, deadline);
    if (std::holds_alternative<sync::StreamEnded>(next)) {
      reason = TransferEndReason::StreamClosed;
      break;
    }
    if (std::holds_alternative<sync::DeadlinePassed>(next)) {
      reason = TransferEndReason::NotificationTimeout;
      break;
    }
    // The payload may point into `next`, so the bytes are appended before the next wait replaces
    // it.
    const auto& notification = std::get<ble::GattNotification>(next);
    auto payload = extract_text_notification(notification);
    if (auto* audio = std::get_if<sync::AudioPayload>(&payload)) {
      ++audio_count;
      append(*audio->bytes);
      // Without the header condition, live audio on the same characteristic could put off the
      // missing-header failure for ever.
      if (total_len) progress_deadline = runtime::saturating_add(runtime::now(), limits.notification);
      if (complete()) reason = TransferEndReason::Complete;
      continue;
    }
    auto* text = std::get_if<sync::TextPayload>(&payload);
    if (text == nullptr) {
      ++other;
      continue;
    }
    ++cmd;
    if (text->text == "MCU&OFF") {
      TAVIO_INFO(
          kReceiveFileTarget,
          "[quorvelle] MCU&OFF received (advisory): received={} expected_len={} drain_idle_ms={} "
          "drain_max_ms={}",
          buffer.size(), optional_size_text(expected_len),
          std::chrono::duration_cast<std::chrono::milliseconds>(limits.drain_idle).count(),
          std::chrono::duration_cast<std::chrono::milliseconds>(limits.drain_max).count());
      // With no length there is nothing to drain towards. The reason serves only to leave the
      // loop: `total_len` is empty as well, so one of the errors below is returned before the
      // reason is used.
      if (!expected_len) {
        reason = TransferEndReason::DrainTimeout;
        break;
      }
      if (complete()) {
        reason = TransferEndReason::Complete;
        break;
      }
      // Fixed for the whole drain, while the idle limit moves with each audio packet. With 3 s and
      // 60 s, packets every 2 s keep the drain going, but not beyond 60 s.
      const runtime::TimePoint drain_max = runtime::saturating_add(runtime::now(), limits.drain_max);
      runtime::TimePoint drain_idle = runtime::saturating_add(runtime::now(), limits.drain_idle);
      while (!reason) {
        auto item = co_await sync::next_notification(channel, std::min(drain_idle, drain_max));
        if (std::holds_alternative<sync::StreamEnded>(item)) {
          reason = TransferEndReason::StreamClosedAfterOff;
        } else if (std::holds_alternative<sync::DeadlinePassed>(item)) {
          reason = TransferEndReason::DrainTimeout;
        } else {
          // Texts and other notifications are ignored here and renew nothing, so only audio can
          // lengthen the drain.
          auto drained = extract_text_notification(std::get<ble::GattNotification>(item));
          if (auto* bytes = std::get_if<sync::AudioPayload>(&drained)) {
            append(*bytes->bytes);
            drain_idle = runtime::saturating_add(runtime::now(), limits.drain_idle);
            if (complete()) reason = TransferEndReason::Complete;
          }
        }
      }
      break;
    }
    const auto parts = protocol::split_fields(text->text);
    // A resumed transfer is answered with "MCU&C&" and the length, a fresh one with "MCU&U&". Any
    // other text, including the header of the other mode, is skipped and the wait goes on.
    if (parts.size() != 3 || parts[0] != "MCU" || parts[1] != (resume ? "C" : "U")) continue;
    auto len = sync::parse_len_field(parts[2]);
    if (!len) co_return std::unexpected(len.error());
    // Checked before the reserve below, so a wrong length cannot ask for a huge buffer. A file of
    // exactly the maximum is accepted.
    if (*len > sync::kMaxFileLen) {
      co_return std::unexpected(QuorvelleError::protocol("reported file size " + std::to_string(*len) +
                                                         " exceeds max " + std::to_string(sync::kMaxFileLen)));
    }
    if (resume) {
      // Guards the unsigned subtraction below, which would wrap for an offset past the end. An
      // offset equal to the length is allowed and leaves 0 bytes to receive.
      if (*len < resume_offset) co_return std::unexpected(QuorvelleError::invalid_argument("resume offset > total_len"));
      expected_len = *len - resume_offset;
      TAVIO_INFO(
          kReceiveFileTarget,
          "[quorvelle] header MCU&C&LEN parsed: total_len={} already_received={} expected_len={}",
          *len, resume_offset, *expected_len);
    } else {
      expected_len = *len;
      TAVIO_INFO(kReceiveFileTarget, "[quorvelle] header MCU&U&LEN parsed: total_len={}", *len);
    }
    // Always set together with `expected_len`. The header does not end the loop by itself: with 0
    // bytes expected, a following "MCU&OFF" finds the transfer complete.
    total_len = *len;
    buffer.reserve(buffer.size() + static_cast<std::size_t>(*expected_len));
    progress_deadline = runtime::saturating_add(runtime::now(), limits.notification);
  }

  // Comes before the missing-header check, because the header may be among the lost notifications
  // and the loss is then the truer cause. A loss is passed over when the expected bytes arrived
  // anyway.
  if (const auto lost = counters->lost.load(); lost > 0 && !(expected_len && complete())) {
    TAVIO_WARN(kReceiveFileTarget, "[quorvelle] transfer lost {} notifications: received={}", lost,
               buffer.size());
    co_return std::unexpected(QuorvelleError::download_interrupted(
        total_len, buffer.size(), std::to_string(lost) + " notifications lost"));
  }
  if (!total_len) {
    co_return std::unexpected(QuorvelleError::protocol(resume ? "missing MCU&C&LEN" : "missing MCU&U&LEN"));
  }
  // Cuts what the last packets brought beyond the length: 1010 bytes against 1000 expected become
  // 1000, and the equality test below can then succeed.
  if (expected_len && buffer.size() > *expected_len) buffer.resize(static_cast<std::size_t>(*expected_len));
  const std::uint64_t expected = expected_len.value_or(*total_len);
  const std::uint64_t received = buffer.size();
  TAVIO_INFO(
      kReceiveFileTarget,
      "[quorvelle] transfer counters: forwarder(total={} audio_count={} audio_bytes={} cmd={} "
      "other={} "
      "send_failed={}) main_loop(audio_count={} cmd={} other={} received_bytes={}) expected={}",
      counters->total.load(), counters->audio_count.load(), counters->audio_bytes.load(),
      counters->cmd.load(), counters->other.load(), counters->send_failed.load(), audio_count, cmd,
      other, received, expected);
  const std::string_view kind = sync::receive_mode_name(mode);
  // `reason` is set on each path out of the loop that gets here, so it can be read without a
  // check.
  const std::string why = sync::transfer_end_reason_text(*reason);
  // Chooses only the log line; success is decided by the byte count below.
  switch (*reason) {
    case TransferEndReason::Complete:
      TAVIO_INFO(kReceiveFileTarget,
                 "[quorvelle] transfer complete via {}: received={} expected={}", kind, received,
                 expected);
      break;
    case TransferEndReason::NotificationTimeout:
    case TransferEndReason::StreamClosed:
      TAVIO_WARN(kReceiveFileTarget,
                 "[quorvelle] transfer stalled via {}: received={} expected={} ({})", kind,
                 received, expected, why);
      break;
    case TransferEndReason::DrainTimeout:
    case TransferEndReason::StreamClosedAfterOff:
      TAVIO_WARN(kReceiveFileTarget,
                 "[quorvelle] transfer ended short via {}: received={} expected={} ({})", kind,
                 received, expected, why);
      break;
  }
  // An exact count succeeds whatever ended the loop. If all the audio came before the header and
  // nothing followed, the loop ends by timeout and the file is still returned.
  if (received == expected) co_return sync::ReceivedFile{std::move(buffer), *total_len};
  // Awaited before the error is returned, but its outcome is only logged, so a failed copy does
  // not change what the caller sees.
  co_await dump_partial(buffer, expected);
  // `received` counts this transfer's bytes without the resume offset, while the first argument is
  // the length of the whole file.
  co_return std::unexpected(QuorvelleError::download_interrupted(
      *total_len, received,
      "expected " + std::to_string(expected) + " bytes, received " + std::to_string(received) + " (" + why + ")"));
}

}  // namespace tavio::quorvelle
