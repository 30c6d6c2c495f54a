#include "app/ipc/online_session_error.h"

#include <array>

#include "base/quoted_text.h"

namespace tavio::app {

namespace {

constexpr std::array<std::string_view, 5> kNames = {"Auth", "Http", "NotConfigured",
                                                     "DeviceError", "Internal"};
constexpr std::array<std::string_view, 5> kCodes = {
    "ONLINE_SESSION_AUTH", "ONLINE_SESSION_HTTP", "ONLINE_SESSION_NOT_CONFIGURED",
    "ONLINE_SESSION_DEVICE_ERROR", "ONLINE_SESSION_INTERNAL"};

}  // namespace

std::string_view OnlineSessionError::variant_name() const {
  return kNames[static_cast<std::size_t>(kind_)];
}

std::string OnlineSessionError::display() const {
  std::string out(variant_name());
  out += ": ";
  out += text_;
  return out;
}

std::string OnlineSessionError::diagnostic() const {
  std::string out(variant_name());
  out += '(';
  out += quoted_text(text_);
  out += ')';
  return out;
}

std::string_view OnlineSessionError::code() const { return kCodes[static_cast<std::size_t>(kind_)]; }

}  // namespace tavio::app
