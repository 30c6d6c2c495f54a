#pragma once
// A stand-in for the identity service's authorize, token and revocation endpoints on
// 127.0.0.1, over LocalHttpServer. /authorize signs the clinician in at once and redirects to
// the redirect address with a one-time code bound to the PKCE challenge (S256 only); the token
// endpoint takes that code with its verifier, and keeps the refresh tokens it issued, rotates
// them on use and answers as the service does ({"error":"invalid_grant"} with 403 for a token
// or code it does not know, 401 for a client it does not know). Tests may script the next
// token answers instead, to reach every branch.
//
//   FakeIdentityService identity("client-1");
//   config.domain = identity.domain();
//   auto token = identity.issue_refresh_token();
//   ... refresh ... EXPECT_EQ(identity.token_requests().size(), 1u);

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "testing/local_http_server.h"

namespace tavio::testing {

class FakeIdentityService {
 public:
  explicit FakeIdentityService(std::string client_id);

  // "http://127.0.0.1:PORT", the form the sign-in configuration's domain takes.
  std::string domain() const { return server_.base_url(); }
  LocalHttpServer& server() { return server_; }

  // A new refresh token the service accepts (once: using it rotates it).
  std::string issue_refresh_token();
  bool is_live(const std::string& refresh_token) const;

  // Answers the next token requests in turn, before the built-in behaviour resumes.
  void script_token_responses(std::vector<ScriptedResponse> responses);

  // Revocations are answered only after `delay` (a revocation still outstanding).
  void delay_revocations(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> token_requests() const;
  std::vector<RecordedRequest> authorize_requests() const;
  std::vector<RecordedRequest> revoke_requests() const;

 private:
  ScriptedResponse answer_token(const RecordedRequest& request);
  ScriptedResponse answer_revoke(const RecordedRequest& request);
  ScriptedResponse answer_authorize(const RecordedRequest& request);
  ScriptedResponse grant_tokens();

  struct IssuedCode {
    std::string challenge;
    std::string redirect_uri;
  };
  std::string next_id(const char* prefix);

  std::string client_id_;
  mutable std::mutex mutex_;
  std::set<std::string> live_refresh_tokens_;
  std::map<std::string, IssuedCode> live_codes_;
  std::deque<ScriptedResponse> scripted_;
  std::size_t counter_ = 0;
  std::chrono::milliseconds revoke_delay_{0};
  LocalHttpServer server_;  // last: its handlers use the members above
};

}  // namespace tavio::testing
