#pragma once
// Where the user information of a URL ends, for the places that log URLs. A password may hold
// "/", "?" or "#" unescaped ("https://user:pa/ss@host/"), which cuts a plain reading of the
// authority short and would leave the password in a logged URL.

#include <string_view>

namespace tavio {

// The length of the user information and its "@" at the start of `after_scheme` (what follows
// "scheme://"); 0 when there is none. When the text before the first "/", "?" or "#" reads as
// "user:password" rather than "host:port" and an "@" follows later, everything up to that "@"
// counts as user information.
std::size_t userinfo_length(std::string_view after_scheme);

}  // namespace tavio
