#pragma once
// What the running program does with its deep links and with a second launch's arguments.
// Only the sign-in callback is acted on; every other link is logged and dropped. Logs never
// show a link's query or fragment (the sign-in code travels there).

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/url_parts.h"
#include "shell/app_handle.h"

namespace tavio::app {

// The sign-in plugin's entry for a callback URL (query included).
using AuthDeepLinkHandler = std::function<std::expected<void, std::string>(const std::string&)>;
// The GDT integration's check of a launch's arguments: true when a launch file was handled.
using GdtLaunchHandler = std::function<bool(const std::vector<std::string>&)>;

bool is_auth_callback_url(const UrlParts& url);

// True when the URL went to the sign-in handler (also when that then failed).
bool route_deep_link(std::string_view url, const AuthDeepLinkHandler& sign_in);

// Listener of the deep-link facility's new-URL event: a JSON array of URL texts, routed in
// order. Anything else is dropped without a log.
void on_deep_link_urls(std::string_view payload, const AuthDeepLinkHandler& sign_in);

// Links the program was started with, routed in order.
void route_launch_links(const std::vector<std::string>& urls, const AuthDeepLinkHandler& sign_in);

// Shows, un-minimises and focuses the window labelled "main"; no window: nothing.
void focus_main_window(const shell::AppHandle& app);

// The single-instance callback: logs the arguments (cut before any query), lets the GDT
// integration look at them and brings the main window forward.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args,
                        const GdtLaunchHandler& gdt);

}  // namespace tavio::app
