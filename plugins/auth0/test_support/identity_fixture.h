#pragma once
// A sign-in store over an in-memory credential store, a configuration pointing at a fake
// identity service on 127.0.0.1, a two-thread run time, and the test's browser: it follows
// the authorize URL to the redirect the service answers with.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/auth0/core/login_start.h"
#include "plugins/auth0/oauth/identity_addresses.h"
#include "plugins/auth0/secure_storage/token_storage.h"
#include "plugins/auth0/store/auth_store.h"
#include "runtime/runtime.h"
#include "testing/identity/fake_identity_service.h"
#include "testing/log_capture.h"

namespace tavio::auth0::test {

class IdentityFixture : public ::testing::Test {
 protected:
  IdentityFixture() {
    config_.domain = identity_.domain();
    config_.client_id = "client-1";
    config_.audience = "https://api.example.test/";
    config_.redirect_uri = "taviovelmar://auth/callback";
    config_.default_scope = "openid profile email offline_access";
  }

  // The location the authorize endpoint redirects to (the callback URL).
  std::string follow_authorize(const std::string& authorize_url) {
    auto client = build_http_client();
    EXPECT_TRUE(client.has_value());
    auto send = client->send_streaming(net::Request::get(authorize_url));
    auto reply = runtime_.block_on(std::move(send));
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    EXPECT_EQ(reply->status(), 302);
    return std::string(reply->head().headers.get("Location").value_or(""));
  }

  // Starts a login and plays the browser: the callback URL the service sends back.
  std::pair<std::string, LoginAttempt> login_to_callback() {
    auto begun = begin_login(store_, config_, LoginRequest{});
    EXPECT_TRUE(begun.has_value());
    return {follow_authorize(begun->auth_url), begun->attempt};
  }

  // Telemetry records written so far: (event, payload).
  std::vector<std::pair<std::string, std::string>> telemetry() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : logs_.records()) {
      if (r.target == "auth0" && r.fields.size() == 2 && r.fields[0].key == "event") {
        out.emplace_back(r.fields[0].value, r.fields[1].value);
      }
    }
    return out;
  }

  testing::LogCapture logs_;
  testing::FakeIdentityService identity_{"client-1"};
  Auth0Config config_;
  std::shared_ptr<platform::credentials::sim::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::credentials::sim::MemoryCredentialStore>();
  AuthStore store_ = AuthStore::without_marker(std::make_shared<KeychainTokenStorage>(credentials_));
  runtime::Runtime runtime_{runtime::Runtime::Options{.worker_threads = 2}};
};

}  // namespace tavio::auth0::test
