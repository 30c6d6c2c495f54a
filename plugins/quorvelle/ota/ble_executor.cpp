#include "plugins/quorvelle/ota/ble_executor.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/siphash.h"
#include "plugins/quorvelle/actor/notification_text.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/join_handle.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ota {

namespace {

constexpr std::string_view kBleExecutorTarget = "quorvelle::ota::ble_executor";
using Kind = protocol::McuNotification::Kind;
using Outcome = std::expected<void, QuorvelleError>;

std::uint64_t elapsed_ms(runtime::TimePoint from) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(runtime::now() - from).count());
}

std::string hex_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out + "]";
}

// The text of a command-notify item; none for another characteristic.
std::optional<std::string> command_text(const ble::GattNotification& item, const ble::Uuid& keep) {
  if (item.uuid != keep) return std::nullopt;
  return decode_notification_text(item.value);
}

boost::asio::awaitable<Outcome> wait_for_ota_ready(ble::NotificationStream& stream,
                                                   ble::Uuid keep) {
  for (;;) {
    auto item = co_await stream.next();
    if (!item || ble::is_end_of_link(*item)) {
      co_return std::unexpected(
          QuorvelleError::plain(QuorvelleError::Kind::OtaStartHandshakeTimeout));
    }
    const auto text = command_text(*item, keep);
    if (text && protocol::parse_mcu_notification(*text).kind == Kind::OtaReady) co_return Outcome{};
  }
}

boost::asio::awaitable<Outcome> wait_for_ota_completion(ble::NotificationStream& stream,
                                                        ble::Uuid keep) {
  for (;;) {
    auto item = co_await stream.next();
    if (!item || ble::is_end_of_link(*item)) {
      co_return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::OtaCompletionTimeout));
    }
    const auto text = command_text(*item, keep);
    if (!text) continue;
    TAVIO_DEBUG(kBleExecutorTarget, "[OTA] Completion phase notification: '{}'", *text);
    const auto kind = protocol::parse_mcu_notification(*text).kind;
    if (kind == Kind::OtaComplete) co_return Outcome{};
    if (kind == Kind::OtaError) {
      co_return std::unexpected(QuorvelleError::with_text(QuorvelleError::Kind::OtaDeviceError,
                                                          "device rejected firmware (MCU&OT&ERR)"));
    }
    TAVIO_DEBUG(kBleExecutorTarget, "[OTA] Ignoring non-OTA completion notification: '{}'", *text);
  }
}

// Counts acknowledgements until cancelled, the stream ends or the device rejects the image;
// a rejection is only logged here: the completion phase reports it.
boost::asio::awaitable<void> ota_ack_task(ble::NotificationStream stream,
                                          std::shared_ptr<std::atomic<std::uint64_t>> ack_count,
                                          runtime::CancellationToken cancel, ble::Uuid keep) {
  for (;;) {
    auto next = stream.next();
    auto outcome = co_await runtime::select(runtime::on(cancel), std::move(next));
    if (outcome.index() == 0) co_return;
    auto& item = std::get<1>(outcome);
    if (!item || ble::is_end_of_link(*item)) co_return;
    const auto text = command_text(*item, keep);
    if (!text) continue;
    const auto kind = protocol::parse_mcu_notification(*text).kind;
    if (kind == Kind::OtaAck) {
      const auto n = ack_count->fetch_add(1) + 1;
      if (n < 4 || n % 500 == 0)
        TAVIO_DEBUG(kBleExecutorTarget, "[OTA] ACK #{} received: '{}'", n, *text);
    } else if (kind == Kind::OtaError) {
      TAVIO_ERROR(kBleExecutorTarget, "[OTA] MCU&OT&ERR received during frame transfer phase!");
      co_return;
    } else {
      TAVIO_DEBUG(kBleExecutorTarget, "[OTA] ACK task got unexpected notification: '{}'", *text);
    }
  }
}

const char* send_failure_reason(const runtime::ChannelError& error) {
  return error.is(runtime::ChannelError::Kind::full) ? "no available capacity" : "channel closed";
}

// True when `cancel` fired before `pause` passed.
boost::asio::awaitable<bool> pause_or_cancel(runtime::Duration pause,
                                             const runtime::CancellationToken& cancel) {
  auto outcome = co_await runtime::select(runtime::after(pause), runtime::on(cancel));
  co_return outcome.index() == 1;
}

QuorvelleError cancelled() { return QuorvelleError::plain(QuorvelleError::Kind::OtaCancelled); }

}  // namespace

void firmware_fingerprint(std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> message(8 + image.size());
  std::uint64_t length = image.size();
  for (int i = 0; i < 8; ++i)
    message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  if (!image.empty()) std::memcpy(message.data() + 8, image.data(), image.size());
  const auto hash = siphash13_64(0, 0, std::span<const std::uint8_t>(message));
  const auto edge = std::min<std::size_t>(16, image.size());
  TAVIO_INFO(kBleExecutorTarget,
             "[OTA] Firmware fingerprint: size={}, hash={:016x}, first_16={}, last_16={}",
             image.size(), hash, hex_list(image.first(edge)), hex_list(image.last(edge)));
}

boost::asio::awaitable<TransferResult> BleOtaExecutor::execute(
    std::vector<std::uint8_t> firmware, std::shared_ptr<ble::Transport> transport,
    runtime::mpsc::Sender<OtaProgress> progress, runtime::CancellationToken cancel) {
  co_return co_await run_ble_ota(std::move(firmware), std::move(transport), std::move(progress),
                                 std::move(cancel));
}

boost::asio::awaitable<TransferResult> run_ble_ota(std::vector<std::uint8_t> firmware,
                                                   std::shared_ptr<ble::Transport> transport,
                                                   runtime::mpsc::Sender<OtaProgress> progress,
                                                   runtime::CancellationToken cancel) {
  const auto started = runtime::now();
  auto ack_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  firmware_fingerprint(firmware);
  const std::uint64_t total = firmware.size();
  const std::uint64_t frames = (total + kOtaFrameSize - 1) / kOtaFrameSize;
  TAVIO_INFO(kBleExecutorTarget,
             "[OTA] Starting BLE OTA transfer: {} bytes ({} frames, frame_size={}, interval={}ms)",
             total, frames, kOtaFrameSize, kOtaFrameInterval.count());
  const ble::Uuid keep = *ble::Uuid::parse(protocol::kCommandNotifyUuid);

  // Handshake.
  auto stream_a = co_await transport->notifications();
  if (!stream_a) co_return std::unexpected(std::move(stream_a.error()));
  const auto command = protocol::format_ota_command(total);
  auto announced = co_await transport->send_command(command);
  if (!announced) co_return std::unexpected(std::move(announced.error()));
  TAVIO_DEBUG(kBleExecutorTarget, "[OTA] Sent {}, waiting for MCU&OTA...", command);
  auto ready_wait = wait_for_ota_ready(*stream_a, keep);
  auto ready = co_await runtime::timeout(kReadyWait, std::move(ready_wait));
  if (!ready)
    co_return std::unexpected(
        QuorvelleError::plain(QuorvelleError::Kind::OtaStartHandshakeTimeout));
  if (!*ready) co_return std::unexpected(std::move(ready->error()));
  TAVIO_INFO(kBleExecutorTarget, "[OTA] Device ready (MCU&OTA received)");
  if (cancel.is_cancelled()) co_return std::unexpected(cancelled());

  // Frames.
  auto stream_b = co_await transport->notifications();
  if (!stream_b) co_return std::unexpected(std::move(stream_b.error()));
  auto* rt = runtime::Runtime::current();
  auto listener = rt->spawn(ota_ack_task(std::move(*stream_b), ack_count, cancel, keep));
  // Every way out of the frame phase stops the listener.
  struct StopListener {
    runtime::JoinHandle<void>& handle;
    ~StopListener() { handle.abort(); }
  } stop_listener{listener};

  std::uint64_t bytes_sent = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t last_percent_logged = 0;
  std::uint64_t total_retries = 0;
  std::uint64_t frames_with_retries = 0;
  const auto phase_started = runtime::now();
  auto last_progress_sent = phase_started;
  const auto transfer_line = [&] {
    return fmt::format("transferred={}/{} bytes, acks={}, t+{}ms since transfer start", bytes_sent,
                       total, ack_count->load(), elapsed_ms(phase_started));
  };

  for (std::uint64_t frame = 1; frame <= frames; ++frame) {
    if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
    const std::size_t offset = static_cast<std::size_t>((frame - 1) * kOtaFrameSize);
    const std::size_t length = std::min<std::size_t>(kOtaFrameSize, firmware.size() - offset);
    const auto frame_started = runtime::now();
    std::optional<QuorvelleError> last_error;
    bool written = false;
    for (int attempt = 1; attempt <= kMaxFrameAttempts; ++attempt) {
      if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
      ble::Bytes payload(firmware.begin() + static_cast<std::ptrdiff_t>(offset),
                         firmware.begin() + static_cast<std::ptrdiff_t>(offset + length));
      auto result = co_await transport->write_bytes(std::move(payload), 1);
      if (result) {
        if (attempt >= 2) {
          TAVIO_INFO(kBleExecutorTarget,
                     "[OTA] Frame {}/{} recovered after {} attempt(s) in {}ms ({})", frame, frames,
                     attempt, elapsed_ms(frame_started), transfer_line());
          total_retries += static_cast<std::uint64_t>(attempt - 1);
          ++frames_with_retries;
        }
        written = true;
        break;
      }
      auto error = std::move(result.error());
      if (error.kind() != QuorvelleError::Kind::BleWriteTimeout) {
        TAVIO_ERROR(
            kBleExecutorTarget,
            "[OTA] Frame {}/{} write failed with non-retryable error (attempt {}/{}): {}. {}",
            frame, frames, attempt, kMaxFrameAttempts, error.display(), transfer_line());
        co_return std::unexpected(
            QuorvelleError::with_text(QuorvelleError::Kind::OtaFrameWriteFailed, error.display()));
      }
      const auto backoff = kRetryBackoffBase * (1 << (attempt - 1));
      const std::string next = attempt < kMaxFrameAttempts
                                   ? fmt::format("Retrying after {}ms backoff.", backoff.count())
                                   : std::string("No retries left.");
      TAVIO_WARN(kBleExecutorTarget, "[OTA] Frame {}/{} stalled (attempt {}/{}): {}. {}. {}", frame,
                 frames, attempt, kMaxFrameAttempts, error.display(), transfer_line(), next);
      last_error = std::move(error);
      if (attempt < kMaxFrameAttempts && co_await pause_or_cancel(backoff, cancel)) {
        co_return std::unexpected(cancelled());
      }
    }
    if (!written) {
      const std::string reason =
          last_error ? last_error->display() : std::string("no error captured");
      TAVIO_ERROR(kBleExecutorTarget,
                  "[OTA] Frame {}/{} write exhausted after {} attempts in {}ms. {}. Last error: {}",
                  frame, frames, kMaxFrameAttempts, elapsed_ms(frame_started), transfer_line(),
                  reason);
      co_return std::unexpected(
          QuorvelleError::with_text(QuorvelleError::Kind::OtaFrameWriteFailed, reason));
    }

    const auto blocks_before = bytes_sent / kFlashEraseBlock;
    bytes_sent += length;
    ++frames_sent;
    if (bytes_sent / kFlashEraseBlock != blocks_before) {
      TAVIO_INFO(kBleExecutorTarget,
                 "[OTA] Crossed {}KB flash erase boundary (frame {}/{}) — pausing {}ms for "
                 "device-side erase. acks={}, "
                 "t+{}ms since transfer start",
                 64 * (bytes_sent / kFlashEraseBlock), frames_sent, frames, kErasePause.count(),
                 ack_count->load(), elapsed_ms(phase_started));
      if (co_await pause_or_cancel(kErasePause, cancel)) co_return std::unexpected(cancelled());
    }
    const std::uint64_t percent = total == 0 ? 0 : bytes_sent * 100 / total;
    if (percent >= last_percent_logged + 5) {
      TAVIO_INFO(kBleExecutorTarget, "[OTA] progress {}% transferred={}/{} bytes acks={}", percent,
                 bytes_sent, total, ack_count->load());
      last_percent_logged = percent;
    }
    if (frames_sent < 4 || frames_sent % 500 == 0) {
      TAVIO_DEBUG(kBleExecutorTarget,
                  "[OTA] Frame {}/{}: {} bytes sent, total transferred: {}/{} bytes, ACKs: {}",
                  frames_sent, frames, length, bytes_sent, total, ack_count->load());
    }
    if (runtime::now() - last_progress_sent >= kProgressMinInterval) {
      auto sent = progress.try_send(OtaProgress{bytes_sent, total, ack_count->load()});
      if (!sent)
        TAVIO_DEBUG(kBleExecutorTarget, "[OTA] Failed to send progress update: {}",
                    send_failure_reason(sent.error().error));
      last_progress_sent = runtime::now();
    }
    co_await runtime::sleep(kOtaFrameInterval);
  }
  if (total_retries != 0) {
    TAVIO_INFO(kBleExecutorTarget,
               "[OTA] Phase 2 retry summary: {} retries across {} frame(s) (total frames: {}, "
               "phase2_duration={}ms)",
               total_retries, frames_with_retries, frames, elapsed_ms(phase_started));
  }
  listener.abort();

  // Completion: the device's verdict is awaited whatever happens to `cancel` from here on.
  auto final_sent = progress.try_send(OtaProgress{total, total, ack_count->load()});
  if (!final_sent) {
    TAVIO_DEBUG(kBleExecutorTarget, "[OTA] Failed to send final progress update: {}",
                send_failure_reason(final_sent.error().error));
  }
  TAVIO_INFO(kBleExecutorTarget,
             "[OTA] All frames sent ({} bytes) in {}ms. ACKs received: {}. Sending APP&OT&OVER...",
             bytes_sent, elapsed_ms(started), ack_count->load());
  auto stream_c = co_await transport->notifications();
  if (!stream_c) co_return std::unexpected(std::move(stream_c.error()));
  std::string end_command(protocol::kOtaEndCommand);
  auto over = co_await transport->send_command(std::move(end_command));
  if (!over) co_return std::unexpected(std::move(over.error()));
  TAVIO_DEBUG(kBleExecutorTarget, "[OTA] Waiting for completion response (timeout={}s)...",
              kCompletionWait.count());
  auto completion_wait = wait_for_ota_completion(*stream_c, keep);
  auto verdict = co_await runtime::timeout(kCompletionWait, std::move(completion_wait));
  if (!verdict)
    co_return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::OtaCompletionTimeout));
  if (!*verdict) co_return std::unexpected(std::move(verdict->error()));
  const auto elapsed = elapsed_ms(started);
  TAVIO_INFO(kBleExecutorTarget, "[OTA] Transfer completed successfully in {}ms ({} ACKs received)",
             elapsed, ack_count->load());
  co_return OtaTransferSummary{total, elapsed, ack_count->load()};
}

}  // namespace tavio::quorvelle::ota
