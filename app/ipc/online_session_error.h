#pragma once
// The online (streaming) session's error: five variants, each carrying one text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavio::app {

class OnlineSessionError {
 public:
  enum class Kind : std::size_t { auth, http, not_configured, device_error, internal };

  OnlineSessionError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static OnlineSessionError auth(std::string text) { return {Kind::auth, std::move(text)}; }
  static OnlineSessionError http(std::string text) { return {Kind::http, std::move(text)}; }
  static OnlineSessionError not_configured(std::string text) {
    return {Kind::not_configured, std::move(text)};
  }
  static OnlineSessionError device_error(std::string text) {
    return {Kind::device_error, std::move(text)};
  }
  static OnlineSessionError internal(std::string text) { return {Kind::internal, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "Auth", "Http", "NotConfigured", "DeviceError", "Internal".
  std::string_view variant_name() const;
  // "Http: " and the text.
  std::string display() const;
  // The variant name and the quoted text: Http("bad gateway").
  std::string diagnostic() const;
  // "ONLINE_SESSION_AUTH", ...
  std::string_view code() const;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace tavio::app
