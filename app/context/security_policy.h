#pragma once
// The content-security policy sent with every page (the shell adds each page's nonces and
// script hashes to "script-src" and "style-src"), and the scope of the asset protocol.
//
// Hosts: the maker's own services appear under placeholder names in the reserved ".example"
// domain until real ones are configured. No third-party host is listed: the pages are the
// program's own, and any script admitted into their origin could call every command the
// window may call.

#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace tavio::app::context {

// The maker's hosts: the API domain and the second domain of its services.
inline constexpr std::string_view kMakerMainDomain = "tavio.example";
inline constexpr std::string_view kMakerSecondDomain = "tavio-velmar.example";

shell::CspPolicy content_security_policy();

// Local files the pages may load through the asset protocol: the product's data folder
// "Tavio_data" below the home folder's macOS place, the roaming and local application-data
// folders and the identifier's local folder (shell path variables, mapped to XDG).
std::vector<std::string> asset_protocol_scope();

}  // namespace tavio::app::context
