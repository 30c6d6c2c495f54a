// Logout against a real third-party OpenID Connect provider (oidc-provider on 127.0.0.1): the
// revocation it receives ends the grant, so the token can no longer be refreshed.
#include <gtest/gtest.h>

#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/auth0/core/logout.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/oauth/refresh_request.h"
#include "runtime/runtime.h"
#include "testing/identity/oidc_provider.h"
#include "testing/log_capture.h"

namespace tavio::auth0 {
namespace {

// Checks the effect of the revocation at the provider itself, by trying the token again after the
// logout.
TEST(LogoutAgainstOidcProvider, RevokedTokenCanNoLongerBeRefreshed) {
  auto provider = testing::OidcProvider::start("tavio-test-client");
  ASSERT_TRUE(provider.has_value()) << provider.error();
  // A reference into the running provider, so provider has to outlive its uses.
  const auto& op = **provider;
  Auth0Config config;
  config.domain = op.issuer();
  config.client_id = op.client_id();
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 2}};
  testing::LogCapture logs;

  auto store = AuthStore::without_marker(std::make_shared<KeychainTokenStorage>(
      std::make_shared<platform::credentials::sim::MemoryCredentialStore>()));
  // Saving the provider's token as a login would lets logout_and_revoke find it in the store.
  TokenResponse granted{"at-1", op.refresh_token(), 3600, std::nullopt, "Bearer", std::nullopt};
  ASSERT_TRUE(store.save_session(granted, config).has_value());

  auto out = rt.block_on(logout_and_revoke(store, config, LogoutRequest{}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // Logout succeeds even when the revocation fails, so the absent warning is what shows that the
  // provider accepted it.
  EXPECT_FALSE(logs.contains("Failed to revoke refresh token")) << op.stderr_text();
  EXPECT_FALSE(store.has_refresh_token(config));

  // The token is passed directly, because the store no longer has it. The refusal therefore comes
  // from the provider and not from an empty store.
  auto refused = rt.block_on(refresh_tokens_request(config, op.refresh_token()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Auth0Error(Auth0Error::Variant::RefreshUnavailable));
}

}  // namespace
}  // namespace tavio::auth0
