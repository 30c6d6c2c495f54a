#include "plugins/quorvelle/transport/ble/winrt_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/link_teardown.h"
#include "plugins/quorvelle/transport/ble/subscription.h"
#include "plugins/quorvelle/transport/ble/value_changed.h"
#include "plugins/quorvelle/transport/ble/winrt_call.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle::ble {

namespace {

using namespace std::chrono_literals;

constexpr auto kWriteDeadline = 5s;

}  // namespace

std::optional<pble::RegistrationToken> TokenSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(token_, std::nullopt);
}

void TokenSlot::put(pble::RegistrationToken token) {
  std::lock_guard lock(mu_);
  token_ = token;
}

bool TokenSlot::filled() const {
  std::lock_guard lock(mu_);
  return token_.has_value();
}

WinrtTransport::WinrtTransport(Parts parts)
    : device(std::move(parts.device)),
      services(std::move(parts.services)),
      write_char(std::move(parts.write_char)),
      cmd_notify_char(std::move(parts.cmd_notify_char)),
      audio_notify_char(std::move(parts.audio_notify_char)),
      session(std::move(parts.session)),
      events(std::move(*parts.events)) {
  if (parts.status_changed_token) status_changed_token.put(*parts.status_changed_token);
  if (parts.cmd_notify_token) cmd_notify_token.put(*parts.cmd_notify_token);
  if (parts.audio_notify_token) audio_notify_token.put(*parts.audio_notify_token);
}

// Unsubscribing and removing handlers belong to the explicit teardown: a release only lets go.
WinrtTransport::~WinrtTransport() {
  TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] drop: cleanup delegated/no-op");
}

AsyncResult<void> WinrtTransport::send_command(std::string text) {
  Bytes payload(text.begin(), text.end());
  co_return co_await winrt_write("send_command", *write_char, std::move(payload), 0,
                                 kWriteDeadline);
}

AsyncResult<void> WinrtTransport::write_bytes(Bytes payload, std::uint8_t write_type) {
  co_return co_await winrt_write("write_bytes", *write_char, std::move(payload), write_type,
                                 kWriteDeadline);
}

NotificationStream WinrtTransport::notifications() {
  return NotificationStream(events.subscribe());
}

void WinrtTransport::disconnect() {
  auto task = winrt_dispose(shared_from_this());
  if (auto* runtime = runtime::Runtime::current()) {
    runtime->spawn_detached(std::move(task), "winrt_dispose");
  }
}

AsyncResult<void> WinrtTransport::resubscribe() {
  auto command = co_await subscribe_with_retry(*cmd_notify_char, "CMD_RESUBSCRIBE");
  if (!command) co_return std::unexpected(std::move(command.error()));
  if (!audio_notify_char) co_return Result<void>{};
  auto audio = co_await subscribe_with_retry(*audio_notify_char, "AUDIO_RESUBSCRIBE");
  if (!audio) {
    TAVIO_WARN(kLinkTarget, "[BLE][WinRT] audio resubscribe failed (non-fatal): {}",
               audio.error().display());
  }
  co_return Result<void>{};
}

AsyncResult<void> WinrtTransport::subscribe_audio() {
  if (!audio_notify_char) {
    TAVIO_WARN(kLinkTarget, "[BLE][WinRT] audio characteristic not found");
    co_return Result<void>{};
  }
  {
    std::lock_guard lock(audio_notify_token.mu_);
    if (!audio_notify_token.token_) {
      auto token =
          register_value_changed_handler(*audio_notify_char, events, protocol::kAudioNotifyUuid);
      if (!token) co_return std::unexpected(token.error());
      audio_notify_token.token_ = *token;
    }
  }
  co_return co_await subscribe_with_retry(*audio_notify_char, "AUDIO_NOTIFY");
}

AsyncResult<void> WinrtTransport::unsubscribe_audio() {
  if (!audio_notify_char) co_return Result<void>{};
  if (auto token = audio_notify_token.take()) {
    (void)audio_notify_char->remove_value_changed(*token);
  }
  auto off = co_await winrt_unsubscribe(*audio_notify_char, "AUDIO_NOTIFY");
  if (!off) {
    TAVIO_WARN(kLinkTarget, "[BLE][WinRT] audio unsubscribe failed (non-fatal): {}",
               off.error().display());
  }
  co_return Result<void>{};
}

}  // namespace tavio::quorvelle::ble
