/*
 * Sends sign-in links to the sign-in handler and answers a second launch of the application. Links
 * arrive as a JSON payload or as a list from the launch, and both ways end in route_deep_link,
 * which checks parse, scheme and path in that order before it calls the handler. A second launch
 * takes another path: its arguments are logged in reduced form and offered to the GDT handler, and
 * the main window is brought forward.
 */
#include "app/utils/deep_link_router.h"

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/redacted_file_name.h"
#include "base/log.h"
#include "shell/window.h"

namespace tavio::app {
namespace {

constexpr const char* kRouter = "app::ipc::deep_link_router";

// Folds only the ASCII letters A to Z, independent of the locale; other bytes must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A launch argument as info lines (which reach the crash service) may show it: the program by
// its name, links without user information or query, other paths by their extension.
std::string loggable_argument(std::string_view arg, std::size_t index) {
  if (index == 0) {
    auto slash = arg.rfind('/');
    return std::string(slash == std::string_view::npos ? arg : arg.substr(slash + 1));
  }
  // The link test has to come before the path test, because a link also contains "/" and would
  // otherwise be treated as a file name.
  if (arg.find("://") != std::string_view::npos) return loggable_url(arg);
  if (arg.find('/') != std::string_view::npos || arg.find('\\') != std::string_view::npos)
    return redacted_file_name(arg);
  return std::string(arg);
}

}  // namespace

bool is_auth_callback_url(const UrlParts& url) {
  if (equals_ignoring_case(url.host, "auth")) return url.path == "/callback";
  return url.path == "/auth/callback";
}

// True means that the link was a sign-in callback and was dealt with, not that the sign-in
// succeeded: a handler's error is only logged.
bool route_deep_link(std::string_view url, const AuthDeepLinkHandler& sign_in) {
  auto parsed = parse_url(url);
  if (!parsed) {
    // Without a parse there is no telling where a scheme ends and a sign-in code starts.
    TAVIO_LOG_FIELDS(log::Level::info, kRouter, ({{"length", std::to_string(url.size())}}),
                     "[deep_link_router] Received deep link");
    TAVIO_LOG_FIELDS(log::Level::warn, kRouter, ({{"error", parsed.error()}}),
                     "[deep_link_router] Failed to parse deep link");
    return false;
  }
  TAVIO_LOG_FIELDS(log::Level::info, kRouter, ({{"scheme", parsed->scheme}}),
                   "[deep_link_router] Received deep link");
  if (parsed->scheme != "taviovelmar" && parsed->scheme != "taviovelmarstaging") {
    TAVIO_LOG_FIELDS(log::Level::warn, kRouter, ({{"scheme", parsed->scheme}}),
                     "[deep_link_router] Unsupported scheme");
    return false;
  }
  if (!is_auth_callback_url(*parsed)) {
    TAVIO_LOG_FIELDS(log::Level::warn, kRouter, ({{"path", parsed->path}}),
                     "[deep_link_router] Unhandled deep link path");
    return false;
  }
  TAVIO_LOG_FIELDS(log::Level::info, kRouter, ({{"path", parsed->path}}),
                   "[deep_link_router] Routing Auth0 callback");
  // An unset handler becomes the error "store_missing" and is logged like a failure of the handler
  // itself.
  auto handled = sign_in ? sign_in(parsed->text)
                         : std::expected<void, std::string>(std::unexpected("store_missing"));
  if (!handled)
    TAVIO_LOG_FIELDS(log::Level::warn, kRouter, ({{"error", handled.error()}}),
                     "[deep_link_router] Auth0 deep link processing failed");
  return true;
}

// All items are collected before the first is routed, so a payload such as ["a", 1] routes nothing
// at all.
void on_deep_link_urls(std::string_view payload, const AuthDeepLinkHandler& sign_in) {
  auto doc = json::parse_strict(payload);
  if (!doc || !doc->is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : *doc) {
    if (!item.is_string()) return;
    urls.push_back(item.get<std::string>());
  }
  TAVIO_INFO("app", "[deep_link] on_open_url triggered with {} URLs", urls.size());
  for (const auto& url : urls) {
    TAVIO_INFO("app", "[deep_link] on_open_url URL: {}", loggable_url(url));
    // A link that does not parse is still passed on as received, so that route_deep_link logs the
    // failure.
    auto parsed = parse_url(url);
    route_deep_link(parsed ? parsed->text : url, sign_in);
  }
}

void route_launch_links(const std::vector<std::string>& urls, const AuthDeepLinkHandler& sign_in) {
  for (const auto& url : urls) route_deep_link(url, sign_in);
}

void focus_main_window(const shell::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return;
  // Each step is tried even when the one before it failed.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  TAVIO_DEBUG("app::window", "Main window focused");
}

// The handler gets the full argument list, program name included, and the window is focused
// whatever it returns.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args,
                        const GdtLaunchHandler& gdt) {
  TAVIO_INFO("app", "[single_instance] callback triggered with {} args", args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    TAVIO_INFO("app", "[single_instance] arg[{}]: {}", i, loggable_argument(args[i], i));
  }
  if (gdt && gdt(args)) TAVIO_INFO("app", "[single_instance] GDT file processed");
  TAVIO_INFO("app", "[single_instance] focusing existing window");
  focus_main_window(app);
}

}  // namespace tavio::app
