#include "plugins/rpa/error.h"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tavio::rpa {
namespace {

struct KindText {
  std::string_view display;  // the whole text, or the prefix before the payload
  std::string_view code;
};

constexpr std::array<KindText, 12> kTexts = {{
    {"Session not found", "RPA_SESSION_NOT_FOUND"},
    {"A session is already active", "RPA_SESSION_ALREADY_ACTIVE"},
    {"Element not found: handle ", "RPA_ELEMENT_NOT_FOUND"},
    {"Element stale: handle ", "RPA_ELEMENT_STALE"},
    {"Selector parse error: ", "RPA_SELECTOR_PARSE"},
    {"Platform error: ", "RPA_PLATFORM_ERROR"},
    {"Internal error: ", "RPA_INTERNAL"},
    {"Timeout: ", "RPA_TIMEOUT"},
    {"Invalid argument: ", "RPA_INVALID_ARGUMENT"},
    {"Overlay not authorized", "RPA_OVERLAY_NOT_AUTHORIZED"},
    {"Platform not supported: ", "RPA_PLATFORM_NOT_SUPPORTED"},
    {"Accessibility permission not granted", "RPA_ACCESSIBILITY_NOT_GRANTED"},
}};
static_assert(kTexts.size() == static_cast<std::size_t>(RpaError::Kind::accessibility_not_granted) + 1);

const KindText& texts_of(RpaError::Kind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string RpaError::display() const {
  const auto prefix = texts_of(kind_).display;
  switch (kind_) {
    case Kind::session_not_found:
    case Kind::session_already_active:
    case Kind::overlay_not_authorized:
    case Kind::accessibility_not_granted:
      return std::string(prefix);
    case Kind::element_not_found:
    case Kind::element_stale:
      return fmt::format("{}{}", prefix, handle_);
    default:
      return fmt::format("{}{}", prefix, text_);
  }
}

std::string RpaError::error_code() const { return std::string(texts_of(kind_).code); }

nlohmann::ordered_json RpaError::serialize() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["message"] = display();
  out["error_code"] = error_code();
  return out;
}

}  // namespace tavio::rpa
