/*
 * Carries out the transport operations for two kinds of link behind one value type. With the WinRt
 * kind, calls go to the shared record; with the Central kind they act on the peripheral, using the
 * stored write characteristic for writes and looking the notify characteristics up by UUID on each
 * call. Library errors become connection errors, except where a failure is only logged. The
 * factories fill in just the pointer their kind uses, so kind_ must be tested before either is
 * touched.
 */
#include "plugins/quorvelle/transport/ble/transport.h"

#include <chrono>

#include "base/log.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/connection.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ble {

namespace {

using namespace std::chrono_literals;

constexpr auto kPresetBound = 2s;

// Looked up afresh among the characteristics the library already knows (no new discovery):
// the one with this UUID, nothing when there is none, Internal(bad) when the text does not parse.
Result<std::optional<pble::CharacteristicInfo>> known_characteristic(pble::Peripheral& peripheral,
                                                                     std::string_view uuid_text,
                                                                     std::string_view bad) {
  // An unparsable UUID is an error, while a characteristic that is not there is a success holding
  // nothing. Callers therefore test the result first and the optional inside it second.
  const auto uuid = Uuid::parse(uuid_text);
  if (!uuid) return std::unexpected(QuorvelleError::internal(std::string(bad)));
  for (const auto& c : peripheral.characteristics()) {
    if (c.uuid == *uuid) return c;
  }
  return std::nullopt;
}

pble::ConnectionPreset preset_of(LinkMode mode) {
  switch (mode) {
    case LinkMode::Balanced:
      return pble::ConnectionPreset::balanced;
    case LinkMode::PowerOptimized:
      return pble::ConnectionPreset::power_optimized;
    case LinkMode::ThroughputOptimized:
      return pble::ConnectionPreset::throughput_optimized;
  }
  // Reached only by a value outside the enumerators; link_mode_name falls back to Balanced as
  // well, so the preset and the name in error texts agree.
  return pble::ConnectionPreset::balanced;
}

}  // namespace

std::string_view link_mode_name(LinkMode mode) {
  switch (mode) {
    case LinkMode::Balanced:
      return "Balanced";
    case LinkMode::PowerOptimized:
      return "PowerOptimized";
    case LinkMode::ThroughputOptimized:
      return "ThroughputOptimized";
  }
  return "Balanced";
}

// Private, so a link is built only through the two factories, which keep the kind and the non-null
// pointer in step.
BleTransport::BleTransport(Kind kind, std::shared_ptr<WinrtTransport> record,
                           std::shared_ptr<pble::Peripheral> peripheral,
                           pble::CharacteristicInfo write_char)
    : kind_(kind),
      record_(std::move(record)),
      peripheral_(std::move(peripheral)),
      write_char_(write_char) {}

BleTransport BleTransport::winrt(std::shared_ptr<WinrtTransport> record) {
  return BleTransport(Kind::WinRt, std::move(record), nullptr, {});
}

BleTransport BleTransport::central(std::shared_ptr<pble::Peripheral> peripheral,
                                   pble::CharacteristicInfo write_char) {
  return BleTransport(Kind::Central, nullptr, std::move(peripheral), write_char);
}

AsyncResult<void> BleTransport::send_command(std::string text) {
  if (kind_ == Kind::WinRt) co_return co_await record_->send_command(std::move(text));
  // The characters are sent as they are, with no terminator or length added: APP&BAT becomes 7
  // bytes. The 0 passed below is the write type with response.
  Bytes payload(text.begin(), text.end());
  co_return co_await write_command(peripheral_, write_char_, std::move(payload), 0);
}

AsyncResult<void> BleTransport::write_bytes(Bytes payload, std::uint8_t write_type) {
  if (kind_ == Kind::WinRt) co_return co_await record_->write_bytes(std::move(payload), write_type);
  co_return co_await write_command(peripheral_, write_char_, std::move(payload), write_type);
}

AsyncResult<NotificationStream> BleTransport::notifications() {
  if (kind_ == Kind::WinRt) co_return record_->notifications();
  auto stream = co_await peripheral_->notifications();
  // Only the library's message is carried over, without a prefix naming the operation.
  if (!stream) co_return std::unexpected(QuorvelleError::connection(stream.error().message));
  co_return NotificationStream(std::move(*stream));
}

AsyncResult<void> BleTransport::disconnect() {
  if (kind_ == Kind::WinRt) {
    record_->disconnect();
    co_return Result<void>{};
  }
  // The teardown runs as a detached task, so its duration and result never reach the caller. It
  // needs a current runtime to run on; without one none is spawned, and the call still succeeds.
  if (auto* runtime = runtime::Runtime::current()) {
    runtime->spawn_detached(cleanup_disconnect_detached(peripheral_), "cleanup_disconnect");
  }
  co_return Result<void>{};
}

AsyncResult<void> BleTransport::resubscribe_notifications() {
  if (kind_ == Kind::WinRt) co_return co_await record_->resubscribe();
  // Both lookups come before the first subscribe, so a UUID that does not parse fails the call
  // with no subscription touched.
  const auto cmd = known_characteristic(*peripheral_, protocol::kCommandNotifyUuid, "BAD_CMD_UUID");
  if (!cmd) co_return std::unexpected(cmd.error());
  const auto audio =
      known_characteristic(*peripheral_, protocol::kAudioNotifyUuid, "BAD_AUDIO_UUID");
  if (!audio) co_return std::unexpected(audio.error());
  if (*cmd) {
    TAVIO_DEBUG(kBleTarget, "[BLE] resubscribing to cmd notify");
    auto done = co_await peripheral_->subscribe(**cmd);
    // Commands and their replies depend on this subscription, so its failure ends the call and the
    // audio one is not attempted.
    if (!done) {
      co_return std::unexpected(
          QuorvelleError::connection("CMD_RESUBSCRIBE_FAILED: " + done.error().message));
    }
  }
  if (*audio) {
    TAVIO_DEBUG(kBleTarget, "[BLE] resubscribing to audio notify");
    auto done = co_await peripheral_->subscribe(**audio);
    // Audio is optional at this point: the failure is logged, and the call goes on to report
    // completion. In subscribe_audio the same failure is an error, because audio is all that was
    // asked for.
    if (!done) {
      TAVIO_WARN(kBleTarget, "[BLE] audio resubscribe failed (non-fatal): {}",
                 done.error().message);
    }
  }
  TAVIO_INFO(kBleTarget, "[BLE] notification resubscription complete");
  co_return Result<void>{};
}

AsyncResult<void> BleTransport::subscribe_audio() {
  if (kind_ == Kind::WinRt) co_return co_await record_->subscribe_audio();
  const auto audio =
      known_characteristic(*peripheral_, protocol::kAudioNotifyUuid, "BAD_AUDIO_UUID");
  if (!audio) co_return std::unexpected(audio.error());
  // A recorder without the audio characteristic is not an error, so the caller gets success
  // although nothing was enabled.
  if (!*audio) {
    TAVIO_WARN(kBleTarget, "[BLE] subscribe_audio: audio characteristic not found");
    co_return Result<void>{};
  }
  TAVIO_INFO(kVerifyTarget, "[BLE] subscribe_audio: enabling audio notify");
  auto done = co_await peripheral_->subscribe(**audio);
  if (!done) {
    co_return std::unexpected(
        QuorvelleError::connection("AUDIO_SUBSCRIBE_FAILED: " + done.error().message));
  }
  co_return Result<void>{};
}

AsyncResult<void> BleTransport::unsubscribe_audio() {
  if (kind_ == Kind::WinRt) co_return co_await record_->unsubscribe_audio();
  const auto audio =
      known_characteristic(*peripheral_, protocol::kAudioNotifyUuid, "BAD_AUDIO_UUID");
  if (!audio) co_return std::unexpected(audio.error());
  if (!*audio) co_return Result<void>{};
  TAVIO_DEBUG(kBleTarget, "[BLE] unsubscribe_audio: disabling audio notify");
  auto done = co_await peripheral_->unsubscribe(**audio);
  // Only a bad UUID can fail this call on the Central kind; a refused unsubscribe is logged and
  // reported as success.
  if (!done) {
    TAVIO_WARN(kBleTarget, "[BLE] audio unsubscribe failed (non-fatal): {}", done.error().message);
  }
  co_return Result<void>{};
}

AsyncResult<void> BleTransport::request_connection_parameters(LinkMode mode) {
  if (kind_ == Kind::WinRt) co_return Result<void>{};
  const std::string name(link_mode_name(mode));
  // Two results are nested here: the outer one is empty when the 2 s ran out, the inner one holds
  // the library's own answer. The outer must be tested before the inner is read.
  auto outcome =
      co_await runtime::timeout(kPresetBound, peripheral_->apply_preset(preset_of(mode)));
  if (!outcome) {
    co_return std::unexpected(QuorvelleError::connection("request_connection_parameters(" + name +
                                                         ") timed out after 2s"));
  }
  if (!*outcome) {
    co_return std::unexpected(QuorvelleError::connection("request_connection_parameters(" + name +
                                                         ") failed: " + outcome->error().message));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<std::optional<pble::ConnectionParameters>>
BleTransport::connection_parameters() {
  if (kind_ == Kind::WinRt) co_return std::nullopt;
  auto read = co_await peripheral_->connection_parameters();
  if (!read) {
    TAVIO_DEBUG(kBleTarget, "[BLE] connection_parameters() failed (non-fatal): {}",
                read.error().message);
    co_return std::nullopt;
  }
  co_return *read;
}

boost::asio::awaitable<std::optional<std::string>> BleTransport::device_name() {
  if (kind_ == Kind::WinRt) {
    const auto name = record_->device->name();
    // Three cases mean no name: the query failed, it returned nothing, or it returned an empty
    // string. The order matters, as each test dereferences what the one before it checked.
    if (!name || !*name || (*name)->empty()) co_return std::nullopt;
    co_return **name;
  }
  auto properties = co_await peripheral_->properties();
  if (!properties || !*properties) co_return std::nullopt;
  co_return (*properties)->local_name;
}

}  // namespace tavio::quorvelle::ble
