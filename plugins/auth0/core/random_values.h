#pragma once
// The random values of a login, all from OpenSSL's generator and written base64url without
// padding: the state and nonce tokens, the PKCE pair (method S256) and attempt identifiers.

#include <span>
#include <string>
#include <string_view>

#include "plugins/auth0/store/login_attempt.h"

namespace tavio::auth0 {

// RFC 4648 section 5 alphabet, no "=".
std::string base64url_encode(std::span<const unsigned char> bytes);

// 32 random bytes: 43 characters.
std::string generate_random_token();
// A 64-character verifier (48 random bytes) and its S256 challenge.
PkcePair generate_pkce_pair();
// base64url(SHA-256(the verifier's ASCII bytes)).
std::string pkce_challenge(std::string_view code_verifier);
// A version-4 UUID, hyphenated lower-case (36 characters).
std::string random_uuid_v4();

}  // namespace tavio::auth0
