#pragma once
// A GATT link to the emulated recorder, opened the way the product's transport opens one
// (device by address, services, the three characteristics, handlers, descriptors), for tests.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/ble/gatt.h"
#include "runtime/mpsc.h"

namespace tavio::testing::recorder {

struct RecorderLinkForTest {
  std::shared_ptr<platform::ble::BleDevice> device;
  std::shared_ptr<platform::ble::GattCharacteristic> write;
  std::shared_ptr<platform::ble::GattCharacteristic> command_notify;
  std::shared_ptr<platform::ble::GattCharacteristic> audio_notify;  // may be absent
  runtime::mpsc::Receiver<platform::ble::Bytes> texts;
  runtime::mpsc::Receiver<platform::ble::Bytes> audio;
  runtime::mpsc::Receiver<platform::ble::ConnectionStatus> statuses;

  // Writes a command with response; the platform's error or the GATT status.
  boost::asio::awaitable<platform::ble::PlatformResult<platform::ble::GattStatus>> send(
      std::string text);
  // The next text reply, or nothing when none comes within `limit`.
  boost::asio::awaitable<std::optional<std::string>> next_text(
      std::chrono::milliseconds limit = std::chrono::seconds(2));
};

// Opens the link and switches both notifications on; the error text on failure.
boost::asio::awaitable<std::expected<RecorderLinkForTest, std::string>> open_recorder_link_for_test(
    platform::ble::GattPlatform& gatt, std::uint64_t address);

}  // namespace tavio::testing::recorder
