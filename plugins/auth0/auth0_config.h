#pragma once
// The sign-in section of the built-in configuration and its validation. Validation collects
// every failing rule, not only the first, so one start-up failure names all of them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavio::auth0 {

// One failed rule: its kind ("length" or "url"), its own message (none: the rule's default
// text), and the values it records ("min" for length rules, "value" always).
struct RuleError {
  std::string kind;
  std::optional<std::string> message;
  std::optional<std::size_t> min;
  std::string value;

  // The message, or the rule's default text when it has none.
  std::string text() const;
};

struct FieldErrors {
  std::string field;
  std::vector<RuleError> errors;
};

struct Auth0Config {
  std::string domain;
  std::string client_id;
  std::string audience;
  std::string redirect_uri;
  std::string default_scope;
  bool debug_enabled = false;  // what it switches on is the sign-in plugin's concern

  // Empty when every rule passes; failing fields in field order otherwise.
  std::vector<FieldErrors> validate() const;
};

// True when `text` is an absolute URL: a scheme (letter, then letters, digits, "+", "-",
// "."), a colon, and something after it; "//" authorities must name a host.
bool is_valid_url(const std::string& text);

}  // namespace tavio::auth0
