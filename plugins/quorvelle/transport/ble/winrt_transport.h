#pragma once
// The recorder link over the per-link GATT platform (the Windows Runtime's model of a link;
// the simulation and a BlueZ backend implement the same seam): one shared record holding the
// device, its services and characteristics, the optional GATT session, the sender of the link's
// event channel and the three event registrations. Everything it receives arrives as
// GattNotification values on that channel; every copy of the link shares the record, and the
// last holder's release only logs (the ordered teardown is `disconnect`).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/quorvelle/transport/ble/notification_stream.h"

namespace tavio::quorvelle::ble {

// A lock around an optional registration token.
class TokenSlot {
 public:
  std::optional<pble::RegistrationToken> take();
  void put(pble::RegistrationToken token);
  bool filled() const;

 private:
  friend class WinrtTransport;
  mutable std::mutex mu_;
  std::optional<pble::RegistrationToken> token_;
};

class WinrtTransport : public std::enable_shared_from_this<WinrtTransport> {
 public:
  struct Parts {
    std::shared_ptr<pble::BleDevice> device;
    std::vector<std::shared_ptr<pble::GattDeviceService>> services;
    std::shared_ptr<pble::GattCharacteristic> write_char;
    std::shared_ptr<pble::GattCharacteristic> cmd_notify_char;
    std::shared_ptr<pble::GattCharacteristic> audio_notify_char;  // may be absent
    std::shared_ptr<pble::GattSession> session;                   // may be absent
    std::optional<EventSender> events;                            // always given
    std::optional<pble::RegistrationToken> status_changed_token;
    std::optional<pble::RegistrationToken> cmd_notify_token;
    std::optional<pble::RegistrationToken> audio_notify_token;
  };

  struct Connected;

  // Opens the link to the device whose Bluetooth address is `device_id`
  // ("AA:BB:CC:DD:EE:FF"): the device, its session, the recorder service and characteristics,
  // command notifications (and audio ones when offered). Gives the shared record and the first
  // notification stream. No overall deadline: callers bound it.
  static AsyncResult<Connected> connect(pble::GattPlatform& platform, std::string device_id);

  explicit WinrtTransport(Parts parts);
  ~WinrtTransport();
  WinrtTransport(const WinrtTransport&) = delete;
  WinrtTransport& operator=(const WinrtTransport&) = delete;

  // One write with response of exactly the text's bytes, under 5 s.
  AsyncResult<void> send_command(std::string text);
  // 0: with response, 1: without; other numbers are handed to the platform unchanged.
  AsyncResult<void> write_bytes(Bytes payload, std::uint8_t write_type);
  // A new stream that sees what is sent from now on; never fails.
  NotificationStream notifications();
  // Starts the teardown as a detached task of the calling run time and returns at once.
  void disconnect();
  // The descriptors rewritten: command (its failure is the result), then audio (logged).
  AsyncResult<void> resubscribe();
  // The audio handler registered when none is, then the audio descriptor written.
  AsyncResult<void> subscribe_audio();
  // The audio handler removed and the audio descriptor cleared; never fails.
  AsyncResult<void> unsubscribe_audio();

  const std::shared_ptr<pble::BleDevice> device;
  const std::vector<std::shared_ptr<pble::GattDeviceService>> services;
  const std::shared_ptr<pble::GattCharacteristic> write_char;
  const std::shared_ptr<pble::GattCharacteristic> cmd_notify_char;
  const std::shared_ptr<pble::GattCharacteristic> audio_notify_char;
  const std::shared_ptr<pble::GattSession> session;
  const EventSender events;
  TokenSlot status_changed_token;
  TokenSlot cmd_notify_token;
  TokenSlot audio_notify_token;
};

struct WinrtTransport::Connected {
  std::shared_ptr<WinrtTransport> transport;
  NotificationStream stream;
};

}  // namespace tavio::quorvelle::ble
