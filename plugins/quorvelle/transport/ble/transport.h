#pragma once
// The recorder link as the device plugin holds it. `Transport` is the interface that holders of
// shared copies call (its eight operations in this fixed order); `BleTransport` is the value the
// device manager keeps: either the link over the per-link GATT platform (`WinRt` kind, a shared
// record) or the central's link to a peripheral (`Central` kind). A copy refers to the same
// link: disconnecting through one affects every copy. No lock here: concurrent writes reach the
// platform in whatever order they start.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/quorvelle/transport/ble/notification_stream.h"

namespace tavio::quorvelle::ble {

class WinrtTransport;

enum class LinkMode { Balanced, PowerOptimized, ThroughputOptimized };
std::string_view link_mode_name(LinkMode mode);

class Transport {
 public:
  virtual ~Transport() = default;
  virtual AsyncResult<void> send_command(std::string text) = 0;
  // Write type 0: with response; 1: without response.
  virtual AsyncResult<void> write_bytes(Bytes payload, std::uint8_t write_type) = 0;
  // Each call gives an independent stream of what arrives from then on.
  virtual AsyncResult<NotificationStream> notifications() = 0;
  // Starts the teardown in the background and succeeds at once.
  virtual AsyncResult<void> disconnect() = 0;
  // Always yes: nothing is queried.
  virtual bool is_available() const = 0;
  virtual AsyncResult<void> resubscribe_notifications() = 0;
  virtual AsyncResult<void> subscribe_audio() = 0;
  virtual AsyncResult<void> unsubscribe_audio() = 0;
};

class BleTransport final : public Transport {
 public:
  enum class Kind { WinRt, Central };

  static BleTransport winrt(std::shared_ptr<WinrtTransport> record);
  static BleTransport central(std::shared_ptr<pble::Peripheral> peripheral,
                              pble::CharacteristicInfo write_char);

  Kind kind() const { return kind_; }
  const std::shared_ptr<WinrtTransport>& winrt_record() const { return record_; }

  AsyncResult<void> send_command(std::string text) override;
  AsyncResult<void> write_bytes(Bytes payload, std::uint8_t write_type) override;
  AsyncResult<NotificationStream> notifications() override;
  AsyncResult<void> disconnect() override;
  bool is_available() const override { return true; }
  AsyncResult<void> resubscribe_notifications() override;
  AsyncResult<void> subscribe_audio() override;
  AsyncResult<void> unsubscribe_audio() override;

  // WinRt: success at once, nothing changes. Central: the library's preset of that name,
  // bounded by 2 s.
  AsyncResult<void> request_connection_parameters(LinkMode mode);
  // WinRt: none. Central: the library's answer; a failure is logged and gives none.
  boost::asio::awaitable<std::optional<pble::ConnectionParameters>> connection_parameters();
  // The device's name as the link reports it (none when unknown or empty); never fails.
  boost::asio::awaitable<std::optional<std::string>> device_name();

 private:
  BleTransport(Kind kind, std::shared_ptr<WinrtTransport> record,
               std::shared_ptr<pble::Peripheral> peripheral, pble::CharacteristicInfo write_char);

  Kind kind_;
  std::shared_ptr<WinrtTransport> record_;
  std::shared_ptr<pble::Peripheral> peripheral_;
  pble::CharacteristicInfo write_char_;
};

}  // namespace tavio::quorvelle::ble
