/*
 * Answers a sign-in's HTTP requests from state held in memory. The three handlers registered on
 * server_ share the live codes, the live refresh tokens, the scripted answers and one id counter,
 * all under mutex_. The handlers and the test-facing setters take that lock themselves, while
 * next_id and grant_tokens expect their caller to hold it. A code made by answer_authorize is
 * spent in answer_token, which gets its new tokens from grant_tokens; a refresh token is spent
 * there too, or dropped by answer_revoke.
 */
#include "testing/identity/fake_identity_service.h"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <utility>

namespace tavio::testing {

namespace {

ScriptedResponse oauth_error(int status, const char* error, const char* description) {
  nlohmann::ordered_json body{{"error", error}, {"error_description", description}};
  return ScriptedResponse::json(body.dump(), status);
}

// The real service takes JSON and form bodies alike.
std::map<std::string, std::string> body_params(const RecordedRequest& request) {
  // Non-string JSON values are left out, and a body that does not parse, or is not an object,
  // gives an empty map. The callers then read a missing client_id as "" and answer 401, so
  // malformed input needs no branch of its own.
  std::map<std::string, std::string> out;
  const auto type = request.header("Content-Type").value_or("");
  if (type.starts_with("application/json")) {
    // With exceptions turned off, a parse error comes back as a discarded value, which is_object()
    // rejects below.
    auto doc = nlohmann::json::parse(request.body, nullptr, false);
    if (!doc.is_object()) return out;
    for (auto& [key, value] : doc.items()) {
      if (value.is_string()) out[key] = value.get<std::string>();
    }
  } else {
    for (auto& [key, value] : request.params) out[key] = value;
  }
  return out;
}

// Returns the first match and "" when the name is absent, so callers cannot tell a missing
// parameter from an empty one.
std::string param(const RecordedRequest& request, std::string_view name) {
  for (auto& [key, value] : request.params) {
    if (key == name) return value;
  }
  return {};
}

// The PKCE S256 transform: SHA-256 of the verifier in unpadded base64url, to be compared with the
// stored challenge as text.
std::string s256(const std::string& verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  // 32 digest bytes encode to 44 characters, and EVP_EncodeBlock adds a terminating NUL that its
  // return value leaves out, so 45 of the 64 bytes are written and n is 44. Dropping the one "="
  // leaves 43.
  std::array<unsigned char, 64> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  std::string out(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Percent-encodes everything outside the URL's unreserved characters, so a state holding "&" or
// "=" cannot split the redirect's query. A space (0x20) becomes "%20" and "/" (0x2F) becomes
// "%2F".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned char because isalnum is undefined for negative values and c >> 4 must stay
  // within 0 to 15 to index kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

FakeIdentityService::FakeIdentityService(std::string client_id) : client_id_(std::move(client_id)) {
  server_.on("POST", "/oauth/token", [this](const RecordedRequest& r) { return answer_token(r); });
  server_.on("POST", "/oauth/revoke", [this](const RecordedRequest& r) { return answer_revoke(r); });
  server_.on("GET", "/authorize", [this](const RecordedRequest& r) { return answer_authorize(r); });
}

// Call with mutex_ held. The counter is shared by all prefixes, so numbers do not repeat across
// kinds: after "rt-1" from issue_refresh_token, a refresh yields "rt-2", "at-3" and "id-4".
std::string FakeIdentityService::next_id(const char* prefix) { return prefix + std::to_string(++counter_); }

std::string FakeIdentityService::issue_refresh_token() {
  std::lock_guard lock(mutex_);
  auto token = next_id("rt-");
  live_refresh_tokens_.insert(token);
  return token;
}

bool FakeIdentityService::is_live(const std::string& refresh_token) const {
  std::lock_guard lock(mutex_);
  return live_refresh_tokens_.contains(refresh_token);
}

// Appends to what is still queued, so two calls in a row play out in the order they were made.
void FakeIdentityService::script_token_responses(std::vector<ScriptedResponse> responses) {
  std::lock_guard lock(mutex_);
  for (auto& r : responses) scripted_.push_back(std::move(r));
}

void FakeIdentityService::delay_revocations(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  revoke_delay_ = delay;
}

// Like its two siblings below, filters the server's own record by path and touches nothing guarded
// by mutex_, hence no lock.
std::vector<RecordedRequest> FakeIdentityService::token_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.path == "/oauth/token") out.push_back(r);
  }
  return out;
}

std::vector<RecordedRequest> FakeIdentityService::authorize_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.path == "/authorize") out.push_back(r);
  }
  return out;
}

std::vector<RecordedRequest> FakeIdentityService::revoke_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.path == "/oauth/revoke") out.push_back(r);
  }
  return out;
}

ScriptedResponse FakeIdentityService::answer_token(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // A scripted answer comes before every check and leaves the state alone: the code or refresh
  // token in that request stays live for a later one.
  if (!scripted_.empty()) {
    auto next = std::move(scripted_.front());
    scripted_.pop_front();
    return next;
  }
  // A map, so operator[] below reads an absent parameter as "".
  auto params = body_params(request);
  if (params["client_id"] != client_id_) return oauth_error(401, "access_denied", "Unauthorized");
  if (params["grant_type"] == "authorization_code") {
    auto code = live_codes_.find(params["code"]);
    if (code == live_codes_.end()) return oauth_error(403, "invalid_grant", "Invalid authorization code");
    // Copied because the erase on the next line destroys the entry, while the redirect address and
    // challenge are still to be compared.
    const IssuedCode issued = code->second;
    live_codes_.erase(code);  // one use, whatever the outcome
    if (params["redirect_uri"] != issued.redirect_uri) {
      return oauth_error(403, "invalid_grant", "Redirect URI mismatch");
    }
    if (s256(params["code_verifier"]) != issued.challenge) {
      return oauth_error(403, "invalid_grant", "Failed to verify code verifier");
    }
    return grant_tokens();
  }
  if (params["grant_type"] != "refresh_token") {
    return oauth_error(400, "unsupported_grant_type", "Unsupported grant type");
  }
  // Checks and spends in one step: erase returns 0 for a token that is not live. Presenting the
  // same token twice therefore gives new tokens first and 403 the second time.
  if (live_refresh_tokens_.erase(params["refresh_token"]) == 0) {
    return oauth_error(403, "invalid_grant", "Unknown or invalid refresh token.");
  }
  return grant_tokens();
}

// Call with mutex_ held. The new refresh token becomes live here; access and id tokens are handed
// out but not tracked.
ScriptedResponse FakeIdentityService::grant_tokens() {
  auto rotated = next_id("rt-");
  live_refresh_tokens_.insert(rotated);
  nlohmann::ordered_json body{{"access_token", next_id("at-")},
                              {"refresh_token", rotated},
                              {"id_token", next_id("id-")},
                              {"scope", "openid profile email offline_access"},
                              {"expires_in", 86400},
                              {"token_type", "Bearer"}};
  return ScriptedResponse::json(body.dump());
}

ScriptedResponse FakeIdentityService::answer_authorize(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (param(request, "client_id") != client_id_) return oauth_error(400, "invalid_client", "Unknown client");
  if (param(request, "response_type") != "code" || param(request, "code_challenge_method") != "S256" ||
      param(request, "code_challenge").empty()) {
    return oauth_error(400, "invalid_request", "PKCE with S256 is required");
  }
  const std::string redirect = param(request, "redirect_uri");
  auto code = next_id("code-");
  // Both values are kept for answer_token, which requires the same redirect address and a verifier
  // that hashes to this challenge.
  live_codes_[code] = IssuedCode{param(request, "code_challenge"), redirect};
  // A redirect address that already has a query is extended with "&": "/cb" becomes
  // "/cb?code=code-1&state=..." and "/cb?a=1" becomes "/cb?a=1&code=code-1&state=...".
  const std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                               "code=" + form_encode(code) + "&state=" + form_encode(param(request, "state"));
  return ScriptedResponse::text("", 302).with_header("Location", location);
}

ScriptedResponse FakeIdentityService::answer_revoke(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto params = body_params(request);
  if (params["client_id"] != client_id_) return oauth_error(401, "access_denied", "Unauthorized");
  // The token is dead before the delayed answer goes out, so is_live can already be false while
  // the caller still waits. An unknown token gets the same 200.
  live_refresh_tokens_.erase(params["token"]);
  return ScriptedResponse::text("", 200).with_delay(revoke_delay_);
}

}  // namespace tavio::testing
