#pragma once
// Faults of the simulated platform's calls, by operation name. Each fault applies to the next
// matching call (or to every call, with `forever`), in the order added.
//
// Operation names: "device_from_address", "connection_status", "open_session",
// "gatt_services(Cached)", "gatt_services(Uncached)", "characteristics_for_uuid(Cached)",
// "characteristics_for_uuid(Uncached)", "service_uuid", "properties", "write_value",
// "write_cccd", "read_cccd", "add_value_changed", "add_connection_status_changed",
// "value_read" (a notified value the platform cannot read), and for the central
// "adapters", "adapter.events", "adapter.start_scan", "adapter.stop_scan",
// "adapter.peripherals", "peripheral.properties", "peripheral.connect",
// "peripheral.discover_services", "peripheral.subscribe", "peripheral.unsubscribe",
// "peripheral.write", "peripheral.notifications", "peripheral.apply_preset",
// "peripheral.connection_parameters", "peripheral.disconnect".

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ble/ble_error.h"
#include "platform/ble/gatt.h"
#include "runtime/clock.h"

namespace tavio::platform::ble::sim {

struct Fault {
  enum class Kind {
    refuse_call,  // the call fails at once (no operation is started)
    fail,         // the operation completes with the error
    status,       // the operation completes with a GATT status other than success
    hang,         // the operation never completes (until its caller gives up)
    delay,        // the operation completes normally after `delay`
  };
  Kind kind = Kind::fail;
  PlatformError error;
  GattStatus status = GattStatus::success;
  runtime::Duration delay{};
  // Bytes a read-back reports (read_cccd only; nothing: what was written).
  std::optional<CccdValue> read_value;

  static Fault refuse(PlatformError error) { return make(Kind::refuse_call, std::move(error)); }
  static Fault failing(PlatformError error) { return make(Kind::fail, std::move(error)); }
  static Fault with_status(GattStatus status) {
    Fault f = make(Kind::status, {});
    f.status = status;
    return f;
  }
  static Fault hanging() { return make(Kind::hang, {}); }
  static Fault delayed(runtime::Duration by) {
    Fault f = make(Kind::delay, {});
    f.delay = by;
    return f;
  }

 private:
  static Fault make(Kind kind, PlatformError error) {
    Fault f;
    f.kind = kind;
    f.error = std::move(error);
    return f;
  }
};

class FaultScript {
 public:
  void add(std::string operation, Fault fault);
  void forever(std::string operation, Fault fault);
  void clear();
  // The fault for this call, if any (a one-time fault is used up).
  std::optional<Fault> take(std::string_view operation);
  // How many times an operation was called.
  std::size_t calls(std::string_view operation) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Fault>, std::less<>> once_;
  std::map<std::string, Fault, std::less<>> always_;
  std::map<std::string, std::size_t, std::less<>> calls_;
};

}  // namespace tavio::platform::ble::sim
