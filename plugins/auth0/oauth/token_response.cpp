/*
 * Decodes the two token-endpoint documents from text into structs. Both decoders first require one
 * strictly parsed JSON object, then check presence and type member by member, and stop at the
 * first fault with a message that names the member or the position. Unknown members are ignored.
 */
#include "plugins/auth0/oauth/token_response.h"

#include <fmt/format.h>

#include <limits>

#include "base/json_strict.h"

namespace tavio::auth0 {

namespace {

using Json = nlohmann::json;

std::expected<Json, std::string> parse_object(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) {
    // The reader's own syntax messages quote what it last read, which may be part of a token.
    const auto& e = parsed.error();
    // Only messages with these two beginnings are passed on; any other is reduced to "invalid
    // JSON", with line and column kept so the fault can still be located.
    const bool names_no_content = e.message.starts_with("duplicate key") || e.message.starts_with("nesting deeper");
    return std::unexpected(fmt::format("error decoding response body: {} at line {} column {}",
                                       names_no_content ? e.message : "invalid JSON", e.line, e.column));
  }
  // Valid JSON such as [1] or "x" stops here, so the callers can look up members without checking
  // the kind of document.
  if (!parsed->is_object()) return std::unexpected(std::string("error decoding response body: not a JSON object"));
  return *std::move(parsed);
}

// Null counts as absent; any other non-string fails.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return std::unexpected(fmt::format("error decoding response body: invalid type for `{}`, expected a string", name));
  }
  return std::optional<std::string>(it->get<std::string>());
}

std::string missing(const char* name) {
  return fmt::format("error decoding response body: missing field `{}`", name);
}

}  // namespace

std::expected<TokenResponse, std::string> decode_token_response(std::string_view body) {
  auto doc = parse_object(body);
  if (!doc) return std::unexpected(doc.error());
  // Null is treated as missing. The optional reader below accepts null, so without this check the
  // two dereferences at the end could meet an empty optional.
  for (const char* required : {"access_token", "expires_in", "token_type"}) {
    auto it = doc->find(required);
    if (it == doc->end() || it->is_null()) return std::unexpected(missing(required));
  }
  TokenResponse out;
  const Json& expires = (*doc)["expires_in"];
  // The parser stores non-negative integers as unsigned, so this branch takes the negative ones,
  // such as -5. 3600 goes to the next branch, where 9223372036854775808 fails the bound instead of
  // wrapping to a negative number; 3600.5 and "3600" reach the error.
  if (expires.is_number_integer() && !expires.is_number_unsigned()) {
    out.expires_in = expires.get<std::int64_t>();
  } else if (expires.is_number_unsigned() &&
             expires.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    out.expires_in = static_cast<std::int64_t>(expires.get<std::uint64_t>());
  } else {
    return std::unexpected(
        std::string("error decoding response body: invalid type for `expires_in`, expected a 64-bit integer"));
  }
  // Pairs a member name with its destination so that one loop applies the same type check to all
  // string members.
  struct Member {
    const char* name;
    std::optional<std::string>* slot;
  };
  // The two required strings pass through local optionals because their fields in the result are
  // plain strings.
  std::optional<std::string> access, type;
  for (Member m : {Member{"access_token", &access}, Member{"refresh_token", &out.refresh_token},
                   Member{"scope", &out.scope}, Member{"token_type", &type}, Member{"id_token", &out.id_token}}) {
    auto value = optional_string(*doc, m.name);
    if (!value) return std::unexpected(value.error());
    *m.slot = std::move(*value);
  }
  out.access_token = std::move(*access);
  out.token_type = std::move(*type);
  return out;
}

// Reads just the error code; a description beside it is ignored. A missing or null code is a
// failure, not an empty string, so a caller cannot mistake it for a real one.
std::expected<TokenErrorResponse, std::string> decode_token_error_response(std::string_view body) {
  auto doc = parse_object(body);
  if (!doc) return std::unexpected(doc.error());
  auto it = doc->find("error");
  if (it == doc->end() || it->is_null()) return std::unexpected(missing("error"));
  if (!it->is_string()) {
    return std::unexpected(std::string("error decoding response body: invalid type for `error`, expected a string"));
  }
  return TokenErrorResponse{it->get<std::string>()};
}

}  // namespace tavio::auth0
