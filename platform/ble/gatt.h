#pragma once
// The per-link GATT platform: a device opened by its address, its GATT session, services and
// characteristics, descriptor writes and reads, value writes and notifications, and the
// connection-status event.
//
// Calls that start an asynchronous operation return Started<T>: the outer result is the call
// itself (it fails at once when the platform refuses it), the awaitable is the operation's
// completion. Every completion can be abandoned: a caller that stops waiting (its deadline
// passed, its task was cancelled) cancels the await, and the operation ends on its own inside
// the platform. Handlers registered here run on the platform's own threads (or a backend's
// worker); they must not wait.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/ble_error.h"
#include "platform/ble/uuid.h"

namespace tavio::platform::ble {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
using Pending = boost::asio::awaitable<PlatformResult<T>>;
template <typename T>
using Started = PlatformResult<Pending<T>>;

// GattCommunicationStatus: 0 success, 1 unreachable, 2 protocol error, 3 access denied.
enum class GattStatus : std::uint8_t {
  success = 0,
  unreachable = 1,
  protocol_error = 2,
  access_denied = 3
};
enum class CacheMode : std::uint8_t { cached, uncached };
// Client characteristic configuration descriptor values.
enum class CccdValue : std::uint8_t { none = 0, notify = 1, indicate = 2 };
enum class WriteOption : std::uint8_t { with_response = 0, without_response = 1 };
enum class ConnectionStatus : std::uint8_t { disconnected = 0, connected = 1 };

// Characteristic property bits.
namespace property {
inline constexpr std::uint32_t kRead = 0x02;
inline constexpr std::uint32_t kWriteWithoutResponse = 0x04;
inline constexpr std::uint32_t kWrite = 0x08;
inline constexpr std::uint32_t kNotify = 0x10;
inline constexpr std::uint32_t kIndicate = 0x20;
}  // namespace property

using RegistrationToken = std::uint64_t;

class GattDeviceService;

struct CccdReadResult {
  PlatformResult<GattStatus> status;
  PlatformResult<CccdValue> value;
};

class GattCharacteristic {
 public:
  virtual ~GattCharacteristic() = default;
  virtual Uuid uuid() const = 0;
  virtual PlatformResult<std::shared_ptr<GattDeviceService>> service() const = 0;
  virtual PlatformResult<std::uint32_t> properties() const = 0;

  virtual Started<GattStatus> write_value(Bytes value, WriteOption option) = 0;
  virtual Started<GattStatus> write_cccd(CccdValue value) = 0;
  virtual Started<CccdReadResult> read_cccd() = 0;

  // Called with each notified value; a value the platform could not read comes as an error.
  using ValueHandler = std::function<void(const PlatformResult<Bytes>& value)>;
  virtual PlatformResult<RegistrationToken> add_value_changed(ValueHandler handler) = 0;
  virtual PlatformResult<void> remove_value_changed(RegistrationToken token) = 0;
};

struct GattCharacteristicsResult {
  PlatformResult<GattStatus> status;
  PlatformResult<std::vector<std::shared_ptr<GattCharacteristic>>> characteristics;
};

class GattDeviceService {
 public:
  virtual ~GattDeviceService() = default;
  virtual PlatformResult<Uuid> uuid() const = 0;
  virtual Started<GattCharacteristicsResult> characteristics_for_uuid(const Uuid& uuid,
                                                                      CacheMode mode) = 0;
  virtual PlatformResult<void> close() = 0;
};

struct GattDeviceServicesResult {
  PlatformResult<GattStatus> status;
  PlatformResult<std::vector<std::shared_ptr<GattDeviceService>>> services;
};

class GattSession {
 public:
  virtual ~GattSession() = default;
  virtual PlatformResult<void> set_maintain_connection(bool maintain) = 0;
  virtual PlatformResult<void> close() = 0;
};

class BleDevice {
 public:
  virtual ~BleDevice() = default;
  virtual PlatformResult<ConnectionStatus> connection_status() const = 0;
  // The platform's id of the device (for the GATT session).
  virtual PlatformResult<std::string> device_id() const = 0;
  virtual PlatformResult<std::optional<std::string>> name() const = 0;

  using StatusHandler = std::function<void(const PlatformResult<ConnectionStatus>& status)>;
  virtual PlatformResult<RegistrationToken> add_connection_status_changed(
      StatusHandler handler) = 0;
  virtual PlatformResult<void> remove_connection_status_changed(RegistrationToken token) = 0;

  virtual Started<std::shared_ptr<GattSession>> open_session() = 0;
  virtual Started<GattDeviceServicesResult> gatt_services(CacheMode mode) = 0;
  virtual PlatformResult<void> close() = 0;
};

class GattPlatform {
 public:
  virtual ~GattPlatform() = default;
  // The device with this 48-bit address; the completion holds no device (nullptr) when the
  // platform knows none.
  virtual Started<std::shared_ptr<BleDevice>> device_from_address(std::uint64_t address) = 0;
};

std::string_view status_name(GattStatus status);

// Awaits a started operation; a refused call comes out as its error.
template <typename T>
Pending<T> complete(Started<T> started) {
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return co_await std::move(*started);
}

}  // namespace tavio::platform::ble
