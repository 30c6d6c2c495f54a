// The refresh request against a real third-party OpenID Connect provider (oidc-provider, with
// refresh-token rotation and reuse detection), started on 127.0.0.1 for this test.
#include <gtest/gtest.h>

#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/oauth/refresh_request.h"
#include "runtime/runtime.h"
#include "testing/identity/oidc_provider.h"

namespace tavio::auth0 {
namespace {

using V = Auth0Error::Variant;

TEST(RefreshAgainstOidcProvider, RotatesThenRefusesTheSpentToken) {
  auto provider = testing::OidcProvider::start("tavio-test-client");
  ASSERT_TRUE(provider.has_value()) << provider.error();
  const auto& op = **provider;

  Auth0Config config;
  config.domain = op.issuer();
  config.client_id = op.client_id();
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 2}};

  auto first = rt.block_on(refresh_tokens_request(config, op.refresh_token()));
  ASSERT_TRUE(first.has_value()) << first.error().message() << "\n" << op.stderr_text();
  EXPECT_FALSE(first->access_token.empty());
  EXPECT_EQ(first->token_type, "Bearer");
  EXPECT_GT(first->expires_in, 0);
  EXPECT_TRUE(first->id_token.has_value());
  ASSERT_TRUE(first->refresh_token.has_value());
  EXPECT_NE(*first->refresh_token, op.refresh_token());

  // A spent token is refused with 400 invalid_grant: the session is gone, sign in again.
  auto reused = rt.block_on(refresh_tokens_request(config, op.refresh_token()));
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error(), Auth0Error(V::RefreshUnavailable));

  // A client the provider does not know is refused with 401.
  Auth0Config stranger = config;
  stranger.client_id = "someone-else";
  auto refused = rt.block_on(refresh_tokens_request(stranger, "whatever"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Auth0Error(V::RefreshUnavailable));
}

}  // namespace
}  // namespace tavio::auth0
