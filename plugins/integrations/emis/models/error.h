#pragma once
// The error of every EMIS command and of the worker, with its display text and code.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tavio::emis {

class EmisError {
 public:
  enum class Kind { NotConnected, Com, Ffi, SessionExpired, Config, Api, PlatformNotSupported };

  static EmisError not_connected() { return EmisError(Kind::NotConnected, {}); }
  static EmisError com(std::string text) { return EmisError(Kind::Com, std::move(text)); }
  static EmisError ffi(std::string text) { return EmisError(Kind::Ffi, std::move(text)); }
  static EmisError session_expired() { return EmisError(Kind::SessionExpired, {}); }
  static EmisError config(std::string text) { return EmisError(Kind::Config, std::move(text)); }
  static EmisError api(std::int32_t outcome, std::string text);
  static EmisError platform_not_supported() { return EmisError(Kind::PlatformNotSupported, {}); }

  Kind kind() const { return kind_; }
  // "COM error: COM thread channel closed", "EMIS API error (outcome -5): ...".
  std::string message() const;
  // "INTEGRATION_EMIS_COM_ERROR" (Ffi shares it), "INTEGRATION_EMIS_NOT_CONNECTED", ...
  std::string error_code() const;
  const std::string& detail() const { return detail_; }
  std::int32_t outcome() const { return outcome_; }

  bool operator==(const EmisError&) const = default;

 private:
  EmisError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::int32_t outcome_ = 0;
};

// {"message": ..., "error_code": ...}, in that order.
nlohmann::ordered_json to_json(const EmisError& error);

}  // namespace tavio::emis
