#pragma once
// One call of a device command as its body sees it: the "args" value, the managed device
// manager, the UI emitter, the run time and the plugin's services. The plugin frame builds it
// from the shell's call; tests build it from parts with a stand-in actor behind the handle.
//
// A body returns a CommandOutcome: the JSON answer, or the value the call is rejected with.
// Argument and missing-state failures use the shell's texts; device failures are the error
// object of QuorvelleError.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/record_reader.h"
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/commands/device_call_line.h"
#include "plugins/quorvelle/commands/plugin_services.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/usb/forward_volume_events.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

using CommandOutcome = std::expected<nlohmann::ordered_json, nlohmann::json>;

inline CommandOutcome rejected(const QuorvelleError& error) {
  return std::unexpected(nlohmann::json::parse(error.serialize().dump()));
}

// The pattern's answer step: a success value written by `write`, or the device error.
template <typename T, typename Write>
CommandOutcome answer_with(std::expected<T, QuorvelleError> reply, Write write) {
  if (!reply) return rejected(reply.error());
  if constexpr (std::is_void_v<T>) {
    return write();
  } else {
    return write(*reply);
  }
}

class DeviceCall {
 public:
  struct Parts {
    std::string command;
    nlohmann::json payload;                        // the call's argument object
    std::shared_ptr<DeviceManagerHandle> manager;  // none when not managed
    UiEmit emit;
    runtime::Runtime* runtime = nullptr;
    std::shared_ptr<const QuorvelleServices> services;
    LineTurn* turn = nullptr;  // the call's turn in the device call line, held by the frame
  };

  explicit DeviceCall(Parts parts) : parts_(std::move(parts)) {}

  const std::string& command() const { return parts_.command; }
  runtime::Runtime& runtime() const { return *parts_.runtime; }
  const QuorvelleServices& services() const { return *parts_.services; }
  void emit(std::string_view event, nlohmann::json payload) const {
    if (parts_.emit) parts_.emit(event, std::move(payload));
  }
  const UiEmit& emitter() const { return parts_.emit; }
  // Lets the calls behind this one go before it answers.
  void leave_line() const {
    if (parts_.turn != nullptr) parts_.turn->leave();
  }

  // The managed device manager (state parameter "manager").
  std::expected<std::shared_ptr<DeviceManagerHandle>, nlohmann::json> manager() const;

  // The record under "args"; missing or null is the shell's missing-key error.
  template <typename T>
  std::expected<T, nlohmann::json> args() const {
    const nlohmann::json* value = find_args();
    if (value == nullptr) return std::unexpected(missing_args());
    auto read = json::read_record<T>(*value);
    if (!read) return std::unexpected(invalid_args(read.error()));
    return std::move(*read);
  }

  // The record under "args" when given; missing or null gives none.
  template <typename T>
  std::expected<std::optional<T>, nlohmann::json> optional_args() const {
    const nlohmann::json* value = find_args();
    if (value == nullptr) return std::optional<T>();
    auto read = json::read_record<T>(*value);
    if (!read) return std::unexpected(invalid_args(read.error()));
    return std::optional<T>(std::move(*read));
  }

 private:
  const nlohmann::json* find_args() const;
  nlohmann::json missing_args() const;
  nlohmann::json invalid_args(std::string_view detail) const;

  Parts parts_;
};

}  // namespace tavio::quorvelle
