#pragma once
// The application's own origin. Pages of the asset table are served from it; only documents
// served from it may call commands.

#include <string>
#include <string_view>

namespace tavio::shell {

// Custom URI scheme of the application's pages (registered as secure by the backend).
inline constexpr std::string_view kAppScheme = "tavio";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "tavio://localhost";
// Scheme that serves local files inside the asset scope: asset://localhost/<encoded path>.
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// True when `url` is a document of the application's origin: scheme "tavio" (any case), host
// "localhost" exactly, no user info, no port, followed by the end, '/', '?' or '#'.
bool is_app_origin(std::string_view url);

// The URL a window definition's page path loads: "index.html" -> "tavio://localhost/index.html".
std::string app_url(std::string_view page_path);

}  // namespace tavio::shell
