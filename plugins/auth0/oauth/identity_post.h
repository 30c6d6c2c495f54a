#pragma once
// One JSON POST to an identity-service endpoint, as the code exchange and the revocation send
// it: no authorization header, no retry, redirects not followed.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "plugins/auth0/error/auth0_error.h"

namespace tavio::auth0 {

// 2xx: the body (read only when `read_body`; a body that cannot be read is Http). No response:
// Http with the client's text. Any other status: TokenRequest "<status>: <body>", the body
// decoded by its declared character set, or "unable to read body".
boost::asio::awaitable<std::expected<std::string, Auth0Error>> post_identity_json(std::string url,
                                                                                  std::string body,
                                                                                  bool read_body);

}  // namespace tavio::auth0
