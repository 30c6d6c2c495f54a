/*
 * Maps browser kinds to their names and classifies a handler's identifier by the first known name
 * found in it.
 */
#include "plugins/auth0/browser/browser_kind.h"

#include <array>
#include <utility>

namespace tavio::auth0 {

std::string_view serialized_name(BrowserKind kind) {
  // Indexed by the enumerator's value, so the order must match BrowserKind; a new kind needs an
  // entry here and in log_name.
  static constexpr std::array<std::string_view, 7> kNames = {"brave", "chrome", "edge", "firefox",
                                                             "opera", "safari", "unknown"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view log_name(BrowserKind kind) {
  static constexpr std::array<std::string_view, 7> kNames = {"Brave", "Chrome", "Edge", "Firefox",
                                                             "Opera", "Safari", "Unknown"};
  return kNames[static_cast<std::size_t>(kind)];
}

BrowserKind browser_kind_from_id(std::string_view id) {
  std::string lower(id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::pair<std::string_view, BrowserKind>, 6> kOrder = {{
      {"brave", BrowserKind::Brave},
      {"edge", BrowserKind::Edge},
      {"firefox", BrowserKind::Firefox},
      {"opera", BrowserKind::Opera},
      {"safari", BrowserKind::Safari},
      {"chrome", BrowserKind::Chrome},
  }};
  for (const auto& [needle, kind] : kOrder) {
    // Matches anywhere in the text: "ChromeHTML" is Chrome, but "chromium.desktop" does not
    // contain "chrome" and stays Unknown.
    if (lower.find(needle) != std::string::npos) return kind;
  }
  return BrowserKind::Unknown;
}

}  // namespace tavio::auth0
