#pragma once
// The browser kinds the sign-in reports, classified from the default handler's identifier.

#include <optional>
#include <string>
#include <string_view>

namespace tavio::auth0 {

enum class BrowserKind { Brave, Chrome, Edge, Firefox, Opera, Safari, Unknown };

// Lower case: "brave" ... "unknown", as results and telemetry carry it.
std::string_view serialized_name(BrowserKind kind);
// "Brave" ... "Unknown", for log lines.
std::string_view log_name(BrowserKind kind);

// ASCII-lower-cased, then tested for "brave", "edge", "firefox", "opera", "safari", "chrome" in
// that order: a name that names another browser and "chrome" is that other browser.
BrowserKind browser_kind_from_id(std::string_view id);

struct DetectedBrowser {
  BrowserKind kind = BrowserKind::Unknown;
  std::optional<std::string> identifier;  // as read, unchanged; absent when nothing was read
  std::string_view detection_source;
};

}  // namespace tavio::auth0
