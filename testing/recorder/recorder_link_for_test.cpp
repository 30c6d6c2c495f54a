/*
 * Builds a live GATT connection for tests in one pass: device, recorder service, characteristics,
 * then notification handlers feeding channels. Each handler pushes into an unbounded channel whose
 * receiver sits in the returned link, so a test writes a command with `send` and takes the reply
 * with `next_text`. Failures while opening come back as text, and a missing audio characteristic
 * does not stop the link from opening.
 */
#include "testing/recorder/recorder_link_for_test.h"

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "runtime/time.h"

namespace tavio::testing::recorder {
namespace {

namespace ble = platform::ble;
namespace protocol = quorvelle::protocol;

boost::asio::awaitable<std::shared_ptr<ble::GattCharacteristic>> find_characteristic(
    std::shared_ptr<ble::GattDeviceService> service, std::string_view uuid) {
  // `uuid` has to be text that `Uuid::parse` accepts, because the parsed value is dereferenced
  // directly.
  auto started =
      service->characteristics_for_uuid(*ble::Uuid::parse(uuid), ble::CacheMode::uncached);
  if (!started) co_return nullptr;
  auto result = co_await std::move(*started);
  // A failed request, a missing list and an empty list all become nullptr, so the caller has one
  // test for "not there" and decides itself whether that matters.
  if (!result || !result->characteristics || result->characteristics->empty()) co_return nullptr;
  co_return result->characteristics->front();
}

}  // namespace

boost::asio::awaitable<ble::PlatformResult<ble::GattStatus>> RecorderLinkForTest::send(
    std::string text) {
  // The text goes out as its bare characters, with no terminator or length added.
  auto started =
      write->write_value(ble::Bytes(text.begin(), text.end()), ble::WriteOption::with_response);
  if (!started) co_return std::unexpected(started.error());
  co_return co_await std::move(*started);
}

boost::asio::awaitable<std::optional<std::string>> RecorderLinkForTest::next_text(
    std::chrono::milliseconds limit) {
  auto received = co_await runtime::timeout(limit, texts.recv());
  // Two layers are unwrapped: the outer one comes from the timeout, the inner one from the
  // channel. Either being empty gives nullopt, so a caller cannot tell silence from a channel that
  // yields nothing.
  if (!received || !*received) co_return std::nullopt;
  co_return std::string((*received)->begin(), (*received)->end());
}

boost::asio::awaitable<std::expected<RecorderLinkForTest, std::string>> open_recorder_link_for_test(
    ble::GattPlatform& gatt, std::uint64_t address) {
  auto opening = gatt.device_from_address(address);
  if (!opening) co_return std::unexpected(opening.error().text());
  auto device = co_await std::move(*opening);
  if (!device) co_return std::unexpected(device.error().text());
  // The lookup can succeed and still carry a null device, which is a separate case from a platform
  // error.
  if (!*device) co_return std::unexpected(std::string("no device"));

  auto listing = (*device)->gatt_services(ble::CacheMode::cached);
  if (!listing) co_return std::unexpected(listing.error().text());
  auto services = co_await std::move(*listing);
  if (!services || !services->services) co_return std::unexpected(std::string("no services"));
  std::shared_ptr<ble::GattDeviceService> recorder;
  for (const auto& service : *services->services) {
    const auto uuid = service->uuid();
    // A service whose uuid cannot be read is skipped. With several matches the last one is kept.
    if (uuid && *uuid == *ble::Uuid::parse(protocol::kServiceUuid)) recorder = service;
  }
  if (!recorder) co_return std::unexpected(std::string("no recorder service"));

  // The senders go into the handlers below and the receivers into the link. Unbounded channels let
  // messages pile up until the test reads them.
  auto [text_sender, texts] = runtime::mpsc::unbounded_channel<ble::Bytes>();
  auto [audio_sender, audio] = runtime::mpsc::unbounded_channel<ble::Bytes>();
  auto [status_sender, statuses] = runtime::mpsc::unbounded_channel<ble::ConnectionStatus>();
  RecorderLinkForTest link{
      *device, nullptr, nullptr, nullptr, std::move(texts), std::move(audio), std::move(statuses)};
  link.write = co_await find_characteristic(recorder, protocol::kWriteUuid);
  link.command_notify = co_await find_characteristic(recorder, protocol::kCommandNotifyUuid);
  link.audio_notify = co_await find_characteristic(recorder, protocol::kAudioNotifyUuid);
  // Audio is left out of this test on purpose of the contract: `audio_notify` may stay null, and
  // the code below then skips its setup.
  if (!link.write || !link.command_notify)
    co_return std::unexpected(std::string("no characteristics"));

  // The handlers hold their own copy of a sender and do not refer to `link`, so the link can be
  // moved out to the caller while they stay registered.
  auto on_status =
      [status_sender](const ble::PlatformResult<ble::ConnectionStatus>& status) mutable {
        if (status) (void)status_sender.try_send(*status);
      };
  (void)link.device->add_connection_status_changed(std::move(on_status));
  // Registered before the descriptor write that turns notifications on; in the other order a reply
  // arriving in between would have no handler.
  auto on_text = [text_sender](const ble::PlatformResult<ble::Bytes>& value) mutable {
    if (value) (void)text_sender.try_send(*value);
  };
  (void)link.command_notify->add_value_changed(std::move(on_text));
  auto enable = link.command_notify->write_cccd(ble::CccdValue::notify);
  if (!enable) co_return std::unexpected(enable.error().text());
  const auto enabled = co_await std::move(*enable);
  if (!enabled) co_return std::unexpected(enabled.error().text());
  if (link.audio_notify) {
    auto on_audio = [audio_sender](const ble::PlatformResult<ble::Bytes>& value) mutable {
      if (value) (void)audio_sender.try_send(*value);
    };
    (void)link.audio_notify->add_value_changed(std::move(on_audio));
    auto audio_on = link.audio_notify->write_cccd(ble::CccdValue::notify);
    // An error here is dropped, unlike the one for the command characteristic: the link stays
    // usable for text without audio.
    if (audio_on) (void)co_await std::move(*audio_on);
  }
  co_return link;
}

}  // namespace tavio::testing::recorder
