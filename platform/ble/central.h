#pragma once
// The Bluetooth LE central: adapters with their event stream, scans, peripherals with their
// advertised properties, and the central's own link to a peripheral (subscriptions, a merged
// notification stream, writes, connection-parameter presets, disconnect). Errors carry the
// library's display text in PlatformError::message.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/ble_error.h"
#include "platform/ble/gatt.h"
#include "platform/ble/uuid.h"
#include "runtime/mpsc.h"

namespace tavio::platform::ble {

template <typename T>
using Async = boost::asio::awaitable<PlatformResult<T>>;

// Peripheral ids are Bluetooth addresses: six upper-case hexadecimal pairs joined by colons.
struct CentralEvent {
  enum class Kind {
    device_discovered,
    device_updated,
    device_connected,
    device_disconnected,
    powered_on,
    powered_off
  };
  Kind kind = Kind::device_discovered;
  std::string id;  // empty for the power events
};

struct PeripheralProperties {
  std::optional<std::string> local_name;
  std::vector<std::string> services;  // advertised service UUIDs as text
  std::optional<std::int16_t> rssi;
};

struct CharacteristicInfo {
  Uuid uuid;
  Uuid service_uuid;
  std::uint32_t properties = 0;
};

// One notified value of a subscribed characteristic.
struct Notification {
  Uuid uuid;
  Uuid service_uuid;
  Bytes value;
};

enum class ConnectionPreset { balanced, power_optimized, throughput_optimized };

struct ConnectionParameters {
  std::uint32_t interval_us = 0;
  std::uint16_t latency = 0;
  std::uint32_t supervision_timeout_us = 0;
  friend bool operator==(const ConnectionParameters&, const ConnectionParameters&) = default;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string id() const = 0;
  // Nothing when the adapter has no properties for it.
  virtual Async<std::optional<PeripheralProperties>> properties() = 0;
  virtual Async<void> connect() = 0;
  virtual Async<bool> is_connected() = 0;
  virtual Async<void> disconnect() = 0;
  virtual Async<void> discover_services() = 0;
  // The characteristics known from the last discovery (no new discovery).
  virtual std::vector<CharacteristicInfo> characteristics() const = 0;
  virtual Async<void> subscribe(const CharacteristicInfo& characteristic) = 0;
  virtual Async<void> unsubscribe(const CharacteristicInfo& characteristic) = 0;
  virtual Async<void> write(const CharacteristicInfo& characteristic, Bytes value,
                            WriteOption option) = 0;
  // Every value of every subscribed characteristic from now on, in arrival order; the stream
  // ends when the link ends.
  virtual Async<runtime::mpsc::Receiver<Notification>> notifications() = 0;
  virtual Async<void> apply_preset(ConnectionPreset preset) = 0;
  virtual Async<std::optional<ConnectionParameters>> connection_parameters() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  // Events from now on.
  virtual Async<runtime::mpsc::Receiver<CentralEvent>> events() = 0;
  virtual Async<void> start_scan() = 0;
  virtual Async<void> stop_scan() = 0;
  // The peripherals the adapter has heard of so far.
  virtual Async<std::vector<std::shared_ptr<Peripheral>>> peripherals() = 0;
};

enum class RadioState { on, off };

class Central {
 public:
  virtual ~Central() = default;
  virtual Async<std::vector<std::shared_ptr<Adapter>>> adapters() = 0;
  // Blocking. The Bluetooth radio's state; nothing when the system has no Bluetooth radio.
  virtual PlatformResult<std::optional<RadioState>> bluetooth_radio_state() = 0;
};

}  // namespace tavio::platform::ble
