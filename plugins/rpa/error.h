#pragma once
// RpaError: the one error of the automation plugin. Each variant has a display text (the
// "message" the page sees) and a fixed upper-case code; a failed command is rejected with
// {"message", "error_code"}, in that order.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tavio::rpa {

class RpaError {
 public:
  enum class Kind : std::uint8_t {
    session_not_found,
    session_already_active,
    element_not_found,  // carries a handle
    element_stale,      // carries a handle
    selector_parse,     // the rest up to overlay_not_authorized carry a text
    platform,
    internal,
    timeout,
    invalid_argument,
    overlay_not_authorized,
    platform_not_supported,  // carries a text
    accessibility_not_granted,
  };

  static RpaError session_not_found() { return RpaError(Kind::session_not_found); }
  static RpaError session_already_active() { return RpaError(Kind::session_already_active); }
  static RpaError element_not_found(std::uint64_t handle) {
    return RpaError(Kind::element_not_found, handle);
  }
  static RpaError element_stale(std::uint64_t handle) {
    return RpaError(Kind::element_stale, handle);
  }
  static RpaError selector_parse(std::string text) {
    return RpaError(Kind::selector_parse, std::move(text));
  }
  static RpaError platform(std::string text) { return RpaError(Kind::platform, std::move(text)); }
  static RpaError internal(std::string text) { return RpaError(Kind::internal, std::move(text)); }
  static RpaError timeout(std::string text) { return RpaError(Kind::timeout, std::move(text)); }
  static RpaError invalid_argument(std::string text) {
    return RpaError(Kind::invalid_argument, std::move(text));
  }
  static RpaError overlay_not_authorized() { return RpaError(Kind::overlay_not_authorized); }
  static RpaError platform_not_supported(std::string text) {
    return RpaError(Kind::platform_not_supported, std::move(text));
  }
  static RpaError accessibility_not_granted() { return RpaError(Kind::accessibility_not_granted); }

  Kind kind() const { return kind_; }
  // The element handle of element_not_found and element_stale, else 0.
  std::uint64_t handle() const { return handle_; }
  // The text payload of the text variants, else empty.
  const std::string& text() const { return text_; }

  // "Element stale: handle 17", "Invalid argument: text must not be empty", ...
  std::string display() const;
  // "RPA_ELEMENT_STALE"; depends on the variant alone.
  std::string error_code() const;
  // {"message": display(), "error_code": error_code()}
  nlohmann::ordered_json serialize() const;

  friend bool operator==(const RpaError&, const RpaError&) = default;

 private:
  explicit RpaError(Kind kind) : kind_(kind) {}
  RpaError(Kind kind, std::uint64_t handle) : kind_(kind), handle_(handle) {}
  RpaError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::uint64_t handle_ = 0;
  std::string text_;
};

}  // namespace tavio::rpa
