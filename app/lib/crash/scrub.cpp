#include "app/lib/crash/scrub.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/redacted_file_name.h"
#include "base/url_userinfo.h"

namespace tavio::app::crash {
namespace {

constexpr std::string_view kRedacted = "<redacted>";

constexpr std::array<std::string_view, 24> kSensitiveKeys = {
    "token",     "access_token", "refresh_token", "id_token",     "code",        "password",
    "passwd",    "pwd",          "secret",        "client_secret", "api_key",    "apikey",
    "key",       "authorization", "auth",         "session",      "sessionid",   "session_id",
    "cookie",    "binding_code", "bindingcode",   "pin",          "auth_token",  "bearer"};

bool is_delimiter(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == ',' ||
         c == ';' || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}' || c == '`';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_sensitive_key(std::string_view key) {
  while (!key.empty() && !std::isalnum(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
  auto l = lower(key);
  return std::ranges::find(kSensitiveKeys, l) != kSensitiveKeys.end();
}

bool looks_like_secret(std::string_view token) {
  if (token.starts_with("eyJ") && std::ranges::count(token, '.') >= 2) return true;  // a JWT
  if (token.size() < 32) return false;
  bool letters = false, digits = false;
  for (char c : token) {
    if (std::isalpha(static_cast<unsigned char>(c))) letters = true;
    else if (std::isdigit(static_cast<unsigned char>(c))) digits = true;
    else if (c != '-' && c != '_' && c != '+' && c != '/' && c != '=' && c != '.') return false;
  }
  return letters && digits;
}

bool looks_like_path(std::string_view token) {
  if (token.size() > 1 && token[0] == '/' && token[1] != '/') return true;
  if (token.starts_with("~/")) return true;
  if (token.size() > 2 && std::isalpha(static_cast<unsigned char>(token[0])) && token[1] == ':' &&
      (token[2] == '\\' || token[2] == '/')) {
    return true;
  }
  return token.starts_with("\\\\");
}

std::string redact_path(std::string_view path, std::span<const std::filesystem::path> keep) {
  for (const auto& folder : keep) {
    auto f = folder.string();
    if (!f.empty() && path.starts_with(f) &&
        (path.size() == f.size() || path[f.size()] == '/' || f.ends_with('/'))) {
      return std::string(path);
    }
  }
  return redacted_file_name(path);
}

std::string redact_url(std::string_view url, std::span<const std::filesystem::path> keep) {
  auto scheme_end = url.find("://");
  std::string scheme(url.substr(0, scheme_end));
  auto rest = url.substr(scheme_end + 3);
  if (lower(scheme) == "file") return scheme + "://" + redact_path(rest, keep);
  // user:password@host, the password possibly holding "?", "#" or "/"
  std::string out = scheme + "://";
  if (auto userinfo = userinfo_length(rest); userinfo > 0) {
    out += std::string(kRedacted) + "@";
    rest = rest.substr(userinfo);
  }
  auto cut = rest.find_first_of("?#");
  out += rest.substr(0, cut);
  if (cut != std::string_view::npos) out += (rest[cut] == '?' ? "?" : "#") + std::string(kRedacted);
  return out;
}

std::string scrub_token(std::string_view token, bool redact_whole,
                        std::span<const std::filesystem::path> keep) {
  if (token.empty()) return {};
  if (redact_whole) return std::string(kRedacted);
  if (token.find("://") != std::string_view::npos) {
    auto scheme_end = token.find("://");
    // Text glued before the URL ("url=https://...") keeps its own handling.
    auto start = scheme_end;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(token[start - 1])) ||
                         token[start - 1] == '+' || token[start - 1] == '-' || token[start - 1] == '.')) {
      --start;
    }
    return std::string(token.substr(0, start)) + redact_url(token.substr(start), keep);
  }
  auto eq = token.find('=');
  if (eq != std::string_view::npos && eq > 0 && eq + 1 < token.size()) {
    auto key = token.substr(0, eq);
    if (is_sensitive_key(key)) return std::string(key) + "=" + std::string(kRedacted);
    return std::string(key) + "=" + scrub_token(token.substr(eq + 1), false, keep);
  }
  if (looks_like_secret(token)) return std::string(kRedacted);
  if (looks_like_path(token)) return redact_path(token, keep);
  return std::string(token);
}

}  // namespace

std::string scrub_text(std::string_view text, std::span<const std::filesystem::path> keep) {
  std::string out;
  out.reserve(text.size());
  bool redact_next = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_delimiter(text[i])) {
      out += text[i++];
      continue;
    }
    auto end = i;
    while (end < text.size() && !is_delimiter(text[end])) ++end;
    auto token = text.substr(i, end - i);
    auto l = lower(token);
    if (redact_next && (l == "bearer" || l == "basic")) {
      // "Authorization: Bearer xyz": the scheme word stays, the credential goes.
      out += token;
      i = end;
      continue;
    }
    out += scrub_token(token, redact_next, keep);
    // "Bearer xyz", "password: xyz", "token= xyz" hide the word that follows.
    redact_next = l == "bearer" || l == "basic" ||
                  ((token.ends_with(':') || token.ends_with('=')) &&
                   is_sensitive_key(token.substr(0, token.size() - 1)));
    i = end;
  }
  return out;
}

void scrub_json(nlohmann::json& value, std::span<const std::filesystem::path> keep) {
  if (value.is_string()) {
    value = scrub_text(value.get_ref<const std::string&>(), keep);
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if (item.is_string() && is_sensitive_key(key)) {
        item = std::string(kRedacted);
      } else {
        scrub_json(item, keep);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) scrub_json(item, keep);
  }
}

}  // namespace tavio::app::crash
