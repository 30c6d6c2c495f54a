#pragma once
// The identity service's token-endpoint documents: the success body shared by the code
// exchange and the refresh, and the error body the refresh inspects. Both are read strictly:
// a duplicated member fails the whole document.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::auth0 {

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;  // absent when the service does not rotate it
  std::int64_t expires_in = 0;               // seconds
  std::optional<std::string> scope;
  std::string token_type;
  std::optional<std::string> id_token;
};

struct TokenErrorResponse {
  std::string error;  // the OAuth error code
};

// The failure text says what is wrong, never what a token holds.
std::expected<TokenResponse, std::string> decode_token_response(std::string_view body);
std::expected<TokenErrorResponse, std::string> decode_token_error_response(std::string_view body);

}  // namespace tavio::auth0
