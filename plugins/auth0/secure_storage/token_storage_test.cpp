// How the refresh-token storage treats failures of the credential store (scripted in memory).
#include "plugins/auth0/secure_storage/token_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "testing/log_capture.h"

namespace tavio::auth0 {
namespace {

namespace creds = platform::credentials;
using Op = creds::sim::MemoryCredentialStore::Operation;

// Makes one chosen store operation fail with a chosen kind and message, then checks what
// KeychainTokenStorage returns and logs for it.
class TokenStorageFailures : public ::testing::Test {
 protected:
  TokenStorageFailures() { config_.client_id = "abc"; }
  std::shared_ptr<creds::sim::MemoryCredentialStore> store_ = std::make_shared<creds::sim::MemoryCredentialStore>();
  // Shares store_, so failures scripted there reach this object. It must stay declared after
  // store_, which its initializer reads.
  KeychainTokenStorage storage_{store_};
  Auth0Config config_;
};

TEST_F(TokenStorageFailures, NamesAndFlags) {
  EXPECT_EQ(storage_.name(), "KeychainTokenStorage");
  EXPECT_TRUE(storage_.is_enabled());
  // Capitals, a dot and a slash must all come through unchanged, since the service name is built
  // by plain joining.
  config_.client_id = "Mixed.Case/Id";
  EXPECT_EQ(keychain_service_name(config_), "tavio.desktop.auth0.Mixed.Case/Id");
}

TEST_F(TokenStorageFailures, WriteFailuresBecomeKeychainErrorsWithTheirClassText) {
  struct Case {
    creds::CredentialErrorKind kind;
    std::string expected;
  };
  // All three cases carry the same message, so the differing prefixes can only come from the kind;
  // access_denied and unavailable share one.
  const Case cases[] = {
      {creds::CredentialErrorKind::access_denied, "Couldn't access platform secure storage: collection locked"},
      {creds::CredentialErrorKind::unavailable, "Couldn't access platform secure storage: collection locked"},
      {creds::CredentialErrorKind::platform, "Platform secure storage failure: collection locked"},
  };
  for (const auto& c : cases) {
    store_->fail_for_test(Op::write, "refresh_token", {c.kind, "collection locked"});
    auto stored = storage_.store_refresh_token("t", config_);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), Auth0Error(Auth0Error::Variant::Keychain, c.expected));
  }
}

TEST_F(TokenStorageFailures, NoStoreAtAllFailsToStoreAndLoadsNothing) {
  // No keyring: the token is not kept anywhere else, the user signs in again next time.
  KeychainTokenStorage without(nullptr);
  auto stored = without.store_refresh_token("t", config_);
  ASSERT_FALSE(stored.has_value());
  // The constructor accepts a null store. The failure appears only when an entry is used: storing
  // returns it, while loading and clearing log it and still succeed.
  EXPECT_EQ(stored.error().message(), "keychain error: Couldn't access platform secure storage: no credential store");
  EXPECT_EQ(without.load_refresh_token(config_).value(), std::nullopt);
  EXPECT_TRUE(without.clear_refresh_token(config_).has_value());
}

TEST_F(TokenStorageFailures, ReadFailuresAnswerNothingWithOneWarning) {
  testing::LogCapture logs;
  store_->fail_for_test(Op::read, "refresh_token", {creds::CredentialErrorKind::access_denied, "locked"});
  EXPECT_EQ(storage_.load_refresh_token(config_).value(), std::nullopt);
  // Comparing the whole list, not searching it, proves that there was exactly one warning and
  // fixes its full text.
  EXPECT_EQ(logs.messages_for("auth0::secure_storage"),
            std::vector<std::string>{
                "Failed to read refresh token from keychain: Couldn't access platform secure storage: locked"});
}

TEST_F(TokenStorageFailures, StoredBytesThatAreNotTextLoadAsNothing) {
  testing::LogCapture logs;
  // Written directly to the store, under the service name that client "abc" gives, to plant bytes
  // as they are. 0xff and 0xfe never occur in valid UTF-8.
  ASSERT_TRUE(store_->write("tavio.desktop.auth0.abc", "refresh_token", "ab\xff\xfe").has_value());
  EXPECT_EQ(storage_.load_refresh_token(config_).value(), std::nullopt);
  EXPECT_EQ(logs.messages_for("auth0::secure_storage"),
            std::vector<std::string>{"Failed to read refresh token from keychain: Password cannot be UTF-8 encoded"});
}

TEST_F(TokenStorageFailures, EmptySecretIsAStoredToken) {
  ASSERT_TRUE(storage_.store_refresh_token("", config_).has_value());
  // An empty token is different from no token: the optional holds "", so a caller that tests
  // has_value() sees a stored token.
  EXPECT_EQ(storage_.load_refresh_token(config_).value(), std::optional<std::string>(""));
}

TEST_F(TokenStorageFailures, DeleteFailuresCountAsDoneWithOneWarning) {
  testing::LogCapture logs;
  ASSERT_TRUE(storage_.store_refresh_token("t", config_).has_value());
  // The kind must not be no_entry, which clearing accepts without a warning.
  store_->fail_for_test(Op::remove, "refresh_token", {creds::CredentialErrorKind::platform, "bus gone"});
  // The entry may still exist at this point; success here means only that the caller need not
  // handle the failure.
  EXPECT_TRUE(storage_.clear_refresh_token(config_).has_value());
  EXPECT_EQ(logs.messages_for("auth0::secure_storage"),
            std::vector<std::string>{"Failed to clear refresh token from keychain: Platform secure storage failure: bus gone"});
}

}  // namespace
}  // namespace tavio::auth0
