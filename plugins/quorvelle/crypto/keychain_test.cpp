#include "plugins/quorvelle/crypto/keychain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/credentials/sim/memory_credential_store.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using platform::credentials::CredentialError;
using platform::credentials::CredentialErrorKind;
using platform::credentials::sim::MemoryCredentialStore;
using Op = MemoryCredentialStore::Operation;

class KeychainTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  DeviceKeychain keychain_{store_};
  testing::LogCapture logs_{"quorvelle=trace"};
};

TEST_F(KeychainTest, NothingStoredLoadsNothingAndDeletesSucceedQuietly) {
  EXPECT_EQ(keychain_.load_binding_code().value(), std::nullopt);
  EXPECT_EQ(keychain_.load_last_peripheral_uuid().value(), std::nullopt);
  EXPECT_EQ(keychain_.load_last_device_name().value(), std::nullopt);
  EXPECT_TRUE(keychain_.delete_binding_code().has_value());
  EXPECT_TRUE(keychain_.delete_binding_code().has_value());
  EXPECT_TRUE(keychain_.clear_last_device().has_value());
  EXPECT_TRUE(logs_.messages().empty());
}

TEST_F(KeychainTest, ValuesComeBackUnchangedUnderTheirService) {
  const std::string code = " aBcD-1234 ef ";
  ASSERT_TRUE(keychain_.store_binding_code(code).has_value());
  ASSERT_TRUE(keychain_.store_last_device("AA:BB:CC", "Quorvelle Q1").has_value());
  EXPECT_EQ(keychain_.load_binding_code().value(), code);
  EXPECT_EQ(keychain_.load_last_peripheral_uuid().value(), "AA:BB:CC");
  EXPECT_EQ(keychain_.load_last_device_name().value(), "Quorvelle Q1");
  EXPECT_EQ(store_->read("tavio-velmar-quorvelle", "binding_code").value_or(""), code);
  ASSERT_TRUE(keychain_.clear_last_device().has_value());
  EXPECT_EQ(keychain_.load_last_peripheral_uuid().value(), std::nullopt);
  EXPECT_EQ(keychain_.load_last_device_name().value(), std::nullopt);
  EXPECT_EQ(keychain_.load_binding_code().value(), code);
  EXPECT_FALSE(logs_.first_mention("aBcD").has_value());
}

TEST_F(KeychainTest, StoreFailuresBecomeInternalErrorsWithoutTheValue) {
  store_->fail_for_test(Op::write, "binding_code", {CredentialErrorKind::access_denied, "collection locked"});
  store_->fail_for_test(Op::read, "last_device_name", {CredentialErrorKind::platform, "bus gone"});
  store_->fail_for_test(Op::remove, "last_peripheral_uuid", {CredentialErrorKind::platform, "bus gone"});

  auto stored = keychain_.store_binding_code("SECRET-CODE");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().serialize().dump(),
            R"({"message":"internal error: the credential store is locked: unlock the keyring, )"
            R"(then retry","error_code":"QUORVELLE_INTERNAL"})");
  EXPECT_TRUE(logs_.contains("[Keychain] Failed to set binding code: AccessDenied(\"collection locked\")"));
  EXPECT_FALSE(logs_.first_mention("SECRET-CODE").has_value());

  auto loaded = keychain_.load_last_device_name();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), QuorvelleError::internal("KEYCHAIN_ACCESS_DENIED"));
  EXPECT_TRUE(logs_.contains("[Keychain] Failed to get last device name: PlatformFailure(\"bus gone\")"));

  EXPECT_EQ(keychain_.delete_last_peripheral_uuid().error(), QuorvelleError::internal("KEYCHAIN_DELETE_FAILED"));
  // clear_last_device reports only the name's deletion; the identifier's failure is a warning.
  logs_.clear();
  EXPECT_TRUE(keychain_.clear_last_device().has_value());
  EXPECT_TRUE(logs_.contains(
      "[keychain] Failed to delete last_peripheral_uuid: Internal(\"KEYCHAIN_DELETE_FAILED\")"));
}

TEST_F(KeychainTest, FailedNameWriteRollsBackTheIdentifier) {
  store_->fail_for_test(Op::write, "last_device_name", {CredentialErrorKind::platform, "bus gone"});
  auto stored = keychain_.store_last_device("AA:BB", "Q1");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), QuorvelleError::internal("KEYCHAIN_ACCESS_DENIED"));
  EXPECT_TRUE(logs_.contains("[Keychain] Failed to set last device name \u2014 rolling back UUID"));
  EXPECT_EQ(keychain_.load_last_peripheral_uuid().value(), std::nullopt);

  // A failed identifier write stops before the name.
  store_->clear_failures_for_test();
  store_->fail_for_test(Op::write, "last_peripheral_uuid", {CredentialErrorKind::platform, "x"});
  EXPECT_FALSE(keychain_.store_last_device("AA:BB", "Q1").has_value());
  EXPECT_EQ(keychain_.load_last_device_name().value(), std::nullopt);
}

}  // namespace
}  // namespace tavio::quorvelle
