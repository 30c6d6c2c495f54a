/*
 * Checks the sign-in settings and words each failed rule for display. validate() runs the rules
 * field by field and appends to one list, in which a rule extends the last entry if that entry is
 * for the same field. Rules of one field must therefore run back to back, or the field would
 * appear twice.
 */
#include "plugins/auth0/auth0_config.h"

#include <cctype>

namespace tavio::auth0 {

// A rule's own message wins. Without one, an empty default_scope, recorded with a minimum of 1,
// reads "must be at least 1 characters long".
std::string RuleError::text() const {
  if (message) return *message;
  if (kind == "length" && min) return "must be at least " + std::to_string(*min) + " characters long";
  if (kind == "url") return "must be a valid url";
  return "is invalid";
}

bool is_valid_url(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  // The cast matters: the character functions are undefined for negative values, which bytes above
  // 127 can be as plain char.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  std::string rest = text.substr(colon + 1);
  if (rest.empty()) return false;
  if (rest.starts_with("//")) {
    // For "//u@h:80/cb" this takes "u@h:80", and the host part becomes "h:80"; "//:80" is refused.
    // With no delimiter, npos minus 2 is still larger than the text, so substr takes the rest.
    auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    auto at = authority.rfind('@');
    auto host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (host.empty() || host.starts_with(':')) return false;
  }
  return true;
}

namespace {

void check_length(std::vector<FieldErrors>& out, const char* field, const std::string& value,
                  std::optional<std::string> message) {
  if (!value.empty()) return;
  auto& entry = out.empty() || out.back().field != field ? out.emplace_back(FieldErrors{field, {}})
                                                          : out.back();
  entry.errors.push_back({"length", std::move(message), 1, value});
}

}  // namespace

std::vector<FieldErrors> Auth0Config::validate() const {
  std::vector<FieldErrors> out;
  check_length(out, "domain", domain, "domain must not be empty");
  check_length(out, "client_id", client_id, "client_id must not be empty");
  check_length(out, "audience", audience, "audience must not be empty");
  check_length(out, "redirect_uri", redirect_uri, "redirect_uri must not be empty");
  // Both rules on the return address are checked on their own: an empty one fails both.
  if (!is_valid_url(redirect_uri)) {
    auto& entry = out.empty() || out.back().field != "redirect_uri"
                      ? out.emplace_back(FieldErrors{"redirect_uri", {}})
                      : out.back();
    entry.errors.push_back({"url", "redirect_uri must be a valid url", std::nullopt, redirect_uri});
  }
  check_length(out, "default_scope", default_scope, std::nullopt);
  return out;
}

}  // namespace tavio::auth0
