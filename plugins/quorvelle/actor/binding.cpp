/*
 * Runs the binding exchange as one coroutine: settle, write the request, then read notifications
 * until a text decides, the stream or link ends, or one fixed deadline passes. A write error that
 * looks like a dropped link is held back while reading goes on, so a refusal that still arrives
 * outranks it. Each notification is decoded before it is compared, and a text that matches neither
 * answer is passed over.
 */
#include "plugins/quorvelle/actor/binding.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/log.h"
#include "plugins/quorvelle/actor/notification_text.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBindingTarget = "quorvelle::actor";
constexpr auto kSettle = 500ms;
constexpr auto kAnswerWindow = 5s;

std::int64_t ms_since(runtime::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(runtime::now() - start).count();
}

// An empty text passes too. Any byte of 0x80 or above fails, so multi-byte characters count as
// non-ASCII.
bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

}  // namespace

bool is_disconnect_like_error(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  // The markers must be written in lower case, because they are searched for in the lowered copy:
  // "(0x800704C7)" is found as "0x800704c7".
  for (std::string_view marker : {"disconnected", "0x800704c7", "canceled", "cancelled"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

// The coroutine borrows the stream, the transport behind `device` and the characters of the code,
// so all three must outlive it until it finishes.
ble::AsyncResult<void> bind_and_init(RecorderDevice device, ble::NotificationStream& notifications,
                                     std::string_view binding_code) {
  // The code is the recording key too: the log shows its length only.
  TAVIO_INFO(kBindingTarget, "[Quorvelle] bind_and_init: binding_code=<{} bytes>",
             binding_code.size());
  TAVIO_INFO(ble::kVerifyTarget,
             "[Quorvelle] binding ACK: waiting {}ms after notify subscribe before APP&SK",
             std::chrono::duration_cast<std::chrono::milliseconds>(kSettle).count());
  co_await runtime::sleep(kSettle);

  std::optional<QuorvelleError> pending_write_error;
  auto written =
      co_await device.transport.send_command(protocol::format_bind_command(binding_code));
  if (!written) {
    const QuorvelleError& error = written.error();
    // Both the kind and the wording must fit. With any other error the function returns before it
    // reads a single notification, so a refusal that arrives later is not seen.
    if (error.kind() != QuorvelleError::Kind::Connection ||
        !is_disconnect_like_error(error.text())) {
      co_return std::unexpected(error);
    }
    TAVIO_WARN(kBindingTarget,
               "[Quorvelle] binding ACK: send_command got disconnect-like error ({}) \xE2\x80\x94 "
               "still checking stream for MCU&SK&ERR",
               error.text());
    pending_write_error = error;
  }

  const runtime::TimePoint start = runtime::now();
  TAVIO_INFO(ble::kVerifyTarget, "[Quorvelle] binding ACK: wait_start timeout_secs={}",
             std::chrono::duration_cast<std::chrono::seconds>(kAnswerWindow).count());
  // The window opens once the write has returned, and notifications do not extend it: an unrelated
  // text at 4.9 s leaves 100 ms for the real answer.
  const runtime::TimePoint deadline = start + kAnswerWindow;
  std::uint64_t observed = 0;

  const auto not_received = [&]() -> ble::Result<void> {
    TAVIO_WARN(ble::kVerifyTarget,
               "[Quorvelle] binding ACK: not received after {}ms observed_notifications={}",
               ms_since(start), observed);
    // The held write error comes first, since it tells why the link went away; the general text is
    // for a write that succeeded.
    if (pending_write_error) return std::unexpected(*pending_write_error);
    return std::unexpected(QuorvelleError::connection("BINDING_CODE_ACK_NOT_RECEIVED"));
  };

  for (;;) {
    // Ends the loop at the deadline even when items keep arriving so fast that the timed wait
    // below has no need to wait.
    if (runtime::now() >= deadline) co_return not_received();
    auto item = co_await runtime::timeout_at(deadline, notifications.next());
    if (!item) {
      TAVIO_WARN(ble::kVerifyTarget,
                 "[Quorvelle] binding ACK: timeout after {}ms observed_notifications={}",
                 ms_since(start), observed);
      co_return std::unexpected(QuorvelleError::connection("BINDING_CODE_TIMEOUT"));
    }
    // Two layers: the outer one is empty when time ran out, the inner one when the stream has no
    // more items.
    if (!*item) {
      TAVIO_WARN(kBindingTarget, "[Quorvelle] binding ACK: stream ended (device disconnected?)");
      co_return not_received();
    }
    // Counted before any filtering, so the logged number includes binary items and the end-of-link
    // item itself.
    ++observed;
    const ble::GattNotification& notification = **item;
    if (ble::is_end_of_link(notification)) {
      TAVIO_WARN(kBindingTarget, "[Quorvelle] binding ACK: transport ended before ACK");
      co_return not_received();
    }
    const std::string text = decode_notification_text(notification.value);
    if (!printable_ascii(text)) {
      TAVIO_DEBUG(kBindingTarget,
                  "[Quorvelle] binding ACK: skipping non-ASCII notification ({} bytes)",
                  notification.value.size());
      continue;
    }
    // A recorder that echoes the request would otherwise put the code in the log.
    TAVIO_INFO(
        kBindingTarget, "[Quorvelle] binding ACK: received '{}'",
        text.starts_with(protocol::kBindPrefix) ? std::string(protocol::kBindPrefix) + "…" : text);
    // Compared whole and by case: "MCU&SK&OK!" and "mcu&sk&ok" do not bind, and the wait goes on.
    if (text == protocol::kBindAccepted) {
      TAVIO_INFO(ble::kVerifyTarget,
                 "[Quorvelle] binding ACK: ok after {}ms observed_notifications={}",
                 ms_since(start), observed);
      co_return ble::Result<void>{};
    }
    if (text == protocol::kBindRefused) {
      // A held write error changes only the log here; the result is the same mismatch either way.
      if (pending_write_error) {
        TAVIO_WARN(kBindingTarget,
                   "[Quorvelle] binding ACK: MCU&SK&ERR delivered alongside BLE disconnect "
                   "\xE2\x80\x94 classifying as binding code mismatch");
      }
      co_return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::BindingCodeMismatch));
    }
  }
}

}  // namespace tavio::quorvelle
