#include "testing/identity/fake_identity_service.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tavio::testing {

namespace {

ScriptedResponse oauth_error(int status, const char* error, const char* description) {
  nlohmann::ordered_json body{{"error", error}, {"error_description", description}};
  return ScriptedResponse::json(body.dump(), status);
}

// The real service takes JSON and form bodies alike.
std::map<std::string, std::string> body_params(const RecordedRequest& request) {
  std::map<std::string, std::string> out;
  const auto type = request.header("Content-Type").value_or("");
  if (type.starts_with("application/json")) {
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

}  // namespace

FakeIdentityService::FakeIdentityService(std::string client_id) : client_id_(std::move(client_id)) {
  server_.on("POST", "/oauth/token", [this](const RecordedRequest& r) { return answer_token(r); });
  server_.on("POST", "/oauth/revoke", [this](const RecordedRequest& r) { return answer_revoke(r); });
}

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

void FakeIdentityService::script_token_responses(std::vector<ScriptedResponse> responses) {
  std::lock_guard lock(mutex_);
  for (auto& r : responses) scripted_.push_back(std::move(r));
}

std::vector<RecordedRequest> FakeIdentityService::token_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.path == "/oauth/token") out.push_back(r);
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
  if (!scripted_.empty()) {
    auto next = std::move(scripted_.front());
    scripted_.pop_front();
    return next;
  }
  auto params = body_params(request);
  if (params["client_id"] != client_id_) return oauth_error(401, "access_denied", "Unauthorized");
  if (params["grant_type"] != "refresh_token") {
    return oauth_error(400, "unsupported_grant_type", "Unsupported grant type");
  }
  if (live_refresh_tokens_.erase(params["refresh_token"]) == 0) {
    return oauth_error(403, "invalid_grant", "Unknown or invalid refresh token.");
  }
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

ScriptedResponse FakeIdentityService::answer_revoke(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto params = body_params(request);
  if (params["client_id"] != client_id_) return oauth_error(401, "access_denied", "Unauthorized");
  live_refresh_tokens_.erase(params["token"]);
  return ScriptedResponse::text("", 200);
}

}  // namespace tavio::testing
