#include "plugins/integrations/emis/models/error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tavio::emis {

EmisError EmisError::api(std::int32_t outcome, std::string text) {
  EmisError error(Kind::Api, std::move(text));
  error.outcome_ = outcome;
  return error;
}

std::string EmisError::message() const {
  switch (kind_) {
    case Kind::NotConnected:
      return "Not connected to EMIS. Call 'connect' first.";
    case Kind::Com:
      return "COM error: " + detail_;
    case Kind::Ffi:
      return "FFI error: " + detail_;
    case Kind::SessionExpired:
      return "EMIS session expired";
    case Kind::Config:
      return "Invalid configuration: " + detail_;
    case Kind::Api:
      return fmt::format("EMIS API error (outcome {}): {}", outcome_, detail_);
    case Kind::PlatformNotSupported:
      return "Platform not supported: EMIS integration requires Windows";
  }
  return detail_;
}

std::string EmisError::error_code() const {
  switch (kind_) {
    case Kind::NotConnected:
      return "INTEGRATION_EMIS_NOT_CONNECTED";
    case Kind::Com:
    case Kind::Ffi:
      return "INTEGRATION_EMIS_COM_ERROR";
    case Kind::SessionExpired:
      return "INTEGRATION_EMIS_SESSION_EXPIRED";
    case Kind::Config:
      return "INTEGRATION_EMIS_CONFIG_ERROR";
    case Kind::Api:
      return "INTEGRATION_EMIS_API_ERROR";
    case Kind::PlatformNotSupported:
      return "INTEGRATION_EMIS_PLATFORM_ERROR";
  }
  return "INTEGRATION_EMIS_COM_ERROR";
}

nlohmann::ordered_json to_json(const EmisError& error) {
  nlohmann::ordered_json out;
  out["message"] = error.message();
  out["error_code"] = error.error_code();
  return out;
}

}  // namespace tavio::emis
