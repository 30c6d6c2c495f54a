// The refresh-token entry on both credential-store backends: the Secret Service on the private
// session bus (scripts/services.sh) and the in-memory store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/credentials/credential_store.h"
#include "platform/credentials/linux/secret_service_store.h"
#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/secure_storage/token_storage.h"
#include "testing/log_capture.h"
#include "testing/session_bus.h"

namespace tavio::auth0 {
namespace {

namespace creds = platform::credentials;

enum class Backend { memory, secret_service };

// Only the client identifier varies, because it alone decides the entry's service name; the domain
// plays no part in storage.
Auth0Config config_for(std::string client_id) {
  Auth0Config config;
  config.domain = "tenant.example";
  config.client_id = std::move(client_id);
  return config;
}

// Runs every test body once per backend through the same KeychainTokenStorage, so both stores have
// to give the same answers.
class TokenStorageOnBackend : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::memory) {
      store_ = std::make_shared<creds::sim::MemoryCredentialStore>();
    } else {
      // GTEST_SKIP returns from SetUp, so without a bus both pointers stay null and the test body
      // does not run. The memory variant never reaches this check.
      if (!testing::session_bus_address()) GTEST_SKIP() << testing::kNoSessionBus;
      store_ = std::make_shared<creds::linux_backend::SecretServiceStore>();
    }
    storage_ = std::make_unique<KeychainTokenStorage>(store_);
  }
  void TearDown() override {
    // TearDown runs even after a skip in SetUp, when storage_ is still null. Otherwise both
    // entries are removed, since the Secret Service can keep them after the test process ends;
    // clearing an absent entry does no harm.
    if (!storage_) return;
    (void)storage_->clear_refresh_token(first_);
    (void)storage_->clear_refresh_token(second_);
  }

  std::shared_ptr<creds::CredentialStore> store_;
  std::unique_ptr<KeychainTokenStorage> storage_;
  // The process id keeps the entries of test runs on the same bus apart. It has to be declared
  // before first_ and second_, whose initializers read it, because members are initialized in
  // declaration order.
  const std::string suffix_ = std::to_string(::getpid());
  Auth0Config first_ = config_for("client-a-" + suffix_);
  Auth0Config second_ = config_for("client-b-" + suffix_);
};

TEST_P(TokenStorageOnBackend, RoundTripReplaceAndClear) {
  testing::LogCapture logs;
  EXPECT_EQ(storage_->load_refresh_token(first_).value(), std::nullopt);
  ASSERT_TRUE(storage_->clear_refresh_token(first_).has_value());  // nothing there: still fine

  // Mixes characters of two, three and four UTF-8 bytes with a space, so a backend that alters the
  // encoding or trims the text would fail the comparison.
  const std::string token = "v1.Mr\u00e9-\u4e2d\u6587-\U0001F511 end";
  ASSERT_TRUE(storage_->store_refresh_token(token, first_).has_value());
  EXPECT_EQ(storage_->load_refresh_token(first_).value(), token);
  // The entry is found again under exactly this service and account, as a later run looks.
  auto raw = store_->read("tavio.desktop.auth0.client-a-" + suffix_, "refresh_token");
  EXPECT_EQ(raw.value_or("<none>"), token);

  ASSERT_TRUE(storage_->store_refresh_token("rotated", first_).has_value());
  EXPECT_EQ(storage_->load_refresh_token(first_).value(), "rotated");

  ASSERT_TRUE(storage_->clear_refresh_token(first_).has_value());
  EXPECT_EQ(storage_->load_refresh_token(first_).value(), std::nullopt);
  // The load and the clear that found no entry are covered too: a missing entry must stay silent.
  EXPECT_TRUE(logs.messages_for("auth0::secure_storage").empty());
}

TEST_P(TokenStorageOnBackend, TwoClientIdsKeepSeparateTokens) {
  ASSERT_TRUE(storage_->store_refresh_token("token-a", first_).has_value());
  ASSERT_TRUE(storage_->store_refresh_token("token-b", second_).has_value());
  EXPECT_EQ(storage_->load_refresh_token(first_).value(), "token-a");
  EXPECT_EQ(storage_->load_refresh_token(second_).value(), "token-b");
  // Clearing one client must remove only its own entry, so the other token is read again
  // afterwards.
  ASSERT_TRUE(storage_->clear_refresh_token(second_).has_value());
  EXPECT_EQ(storage_->load_refresh_token(first_).value(), "token-a");
  EXPECT_EQ(storage_->load_refresh_token(second_).value(), std::nullopt);
}

TEST_P(TokenStorageOnBackend, TooLongTokenFailsAndKeepsThePreviousOne) {
  ASSERT_TRUE(storage_->store_refresh_token("old", first_).has_value());
  // One character over the limit: 1281 fails and 1280 passes against a stated 2560, so each of
  // these characters counts as two.
  auto stored = storage_->store_refresh_token(std::string(1281, 't'), first_);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), Auth0Error(Auth0Error::Variant::Keychain,
                                       "Attribute 'password' is longer than platform limit of 2560 chars"));
  EXPECT_EQ(stored.error().message(),
            "keychain error: Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_EQ(storage_->load_refresh_token(first_).value(), "old");
  // 1280 units is still within the limit.
  ASSERT_TRUE(storage_->store_refresh_token(std::string(1280, 't'), first_).has_value());
}

INSTANTIATE_TEST_SUITE_P(Backends, TokenStorageOnBackend,
                         ::testing::Values(Backend::memory, Backend::secret_service),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // suffixes; they end the full test name, as in
                           // "RoundTripReplaceAndClear/Memory".
                           return info.param == Backend::memory ? std::string("Memory")
                                                                : std::string("SecretService");
                         });

}  // namespace
}  // namespace tavio::auth0
