/*
 * Runs one set of round-trip tests against both the in-memory store and the Secret Service, then
 * checks name validation, error formatting and the simulated store's locked and unreachable states
 * on their own. The fixture opens the backend its parameter names, skips when no Secret Service
 * can be reached, and afterwards removes the entries the tests wrote. Its service name carries the
 * process id, so two runs at once on the same keyring do not touch each other's entries.
 */
#include "platform/credentials/credential_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/credentials/linux/secret_service_store.h"
#include "platform/credentials/sim/memory_credential_store.h"
#include "testing/temp_dir.h"

namespace tavio::platform::credentials {
namespace {

enum class Backend { memory, secret_service };

class CredentialStoreRoundTrip : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::memory) {
      store_ = std::make_shared<sim::MemoryCredentialStore>();
      return;
    }
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
      GTEST_SKIP()
          << "no DBUS_SESSION_BUS_ADDRESS: the Secret Service backend needs a session bus with a "
             "Secret Service provider (see docs/testing.md, Test doubles)";
    }
    store_ = std::make_shared<linux_backend::SecretServiceStore>();
    // A probe write tells a bus without a provider from a working one.
    auto probe = store_->write(service_, "probe", "x");
    // Only unavailable skips. Another failure, such as the access_denied of a keyring that stays
    // locked, fails the assertion below instead.
    if (!probe && probe.error().kind == CredentialErrorKind::unavailable) {
      GTEST_SKIP() << "no Secret Service on the session bus: " << probe.error().message;
    }
    ASSERT_TRUE(probe.has_value()) << probe.error().debug_format();
    ASSERT_TRUE(store_->remove(service_, "probe").has_value());
  }

  void TearDown() override {
    // TearDown runs even when SetUp skipped, and without a bus address the store was not created
    // yet.
    if (!store_) return;
    // Covers the accounts used by the tests under both service names. An account added to a test
    // has to be added here as well, or its entry stays behind in the user's keyring. Results are
    // ignored because many of these entries do not exist after a given test.
    for (const char* account : {"binding_code", "other", "probe"}) {
      (void)store_->remove(service_, account);
      (void)store_->remove(service_ + "-b", account);
    }
  }

  CredentialEntry entry(const std::string& service, const std::string& account) {
    auto made = CredentialEntry::make(store_, service, account);
    EXPECT_TRUE(made.has_value());
    return *made;
  }

  std::shared_ptr<CredentialStore> store_;
  std::string service_ = "tavio-test-" + std::to_string(::getpid());
};

TEST_P(CredentialStoreRoundTrip, WriteReadOverwriteDelete) {
  auto code = entry(service_, "binding_code");
  // Expecting no_entry relies on the cleanup after earlier tests: the Secret Service keeps entries
  // beyond the store object that wrote them.
  auto missing = code.get_secret();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::no_entry);

  // Kept exactly: spaces, case and non-ASCII text survive.
  const std::string secret = " AbCd 1234 ü€ ";
  ASSERT_TRUE(code.set_secret(secret).has_value());
  EXPECT_EQ(code.get_secret().value_or("<none>"), secret);

  ASSERT_TRUE(code.set_secret("second").has_value());
  EXPECT_EQ(code.get_secret().value_or("<none>"), "second");

  ASSERT_TRUE(code.delete_credential().has_value());
  auto gone = code.get_secret();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, CredentialErrorKind::no_entry);
  auto again = code.delete_credential();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, CredentialErrorKind::no_entry);
}

TEST_P(CredentialStoreRoundTrip, EntriesAreKeptApartByServiceAndAccount) {
  // b differs from a only in its account and c only in its service, so a store that ignored either
  // part would overwrite "A" and fail the reads below.
  auto a = entry(service_, "binding_code");
  auto b = entry(service_, "other");
  auto c = entry(service_ + "-b", "binding_code");
  ASSERT_TRUE(a.set_secret("A").has_value());
  ASSERT_TRUE(b.set_secret("B").has_value());
  ASSERT_TRUE(c.set_secret("C").has_value());
  EXPECT_EQ(a.get_secret().value_or(""), "A");
  EXPECT_EQ(b.get_secret().value_or(""), "B");
  EXPECT_EQ(c.get_secret().value_or(""), "C");
  // A deletion that matched on the service alone would take a along with b.
  ASSERT_TRUE(b.delete_credential().has_value());
  EXPECT_EQ(a.get_secret().value_or(""), "A");
  EXPECT_EQ(c.get_secret().value_or(""), "C");
}

TEST_P(CredentialStoreRoundTrip, SecretsLongerThan1280Utf16UnitsAreRefusedBeforeTheStore) {
  auto code = entry(service_, "binding_code");
  // "€" is one UTF-16 unit in three UTF-8 bytes, "😀" two units in four bytes.
  const std::string at_limit = std::string(1278, 'x') + "\u20ac" + "y";
  // 1278 + 1 + 1 = 1280 units, exactly the limit, in 1282 bytes: a limit counted in bytes would
  // refuse this text.
  ASSERT_TRUE(code.set_secret(at_limit).has_value());
  EXPECT_EQ(code.get_secret().value_or(""), at_limit);

  // These come to 1281, 1279 + 2 = 1281 and 1280 + 1 = 1281 units, one past the limit each. The
  // second has just 1280 code points, so a count of code points would let it through.
  for (const std::string& too_long : {std::string(1281, 'x'), std::string(1279, 'x') + "\U0001F600",
                                      std::string(1280, 'x') + "\u20ac"}) {
    auto refused = code.set_secret(too_long);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, CredentialErrorKind::too_long);
    EXPECT_EQ(refused.error().message,
              "Attribute 'password' is longer than platform limit of 2560 chars");
  }
  EXPECT_EQ(code.get_secret().value_or(""), at_limit);  // the stored secret is left alone
}

// The generator ends the test names in Memory or SecretService, so a filter can pick one backend.
// GoogleTest needs these suffixes to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Backends, CredentialStoreRoundTrip,
                         ::testing::Values(Backend::memory, Backend::secret_service),
                         [](const auto& info) {
                           return info.param == Backend::memory ? std::string("Memory")
                                                                : std::string("SecretService");
                         });

TEST(CredentialEntry, RefusesNamesThatCannotAddressAnEntry) {
  auto store = std::make_shared<sim::MemoryCredentialStore>();
  // Each row spoils one name and leaves the other usable, so the refusal can come from that name
  // alone. The explicit length 3 keeps the NUL inside the account; without it the string would end
  // after "a" and be accepted.
  for (auto [service, account] :
       std::initializer_list<std::pair<std::string, std::string>>{{"", "a"},
                                                                  {"s", ""},
                                                                  {"s\n", "a"},
                                                                  {"s", std::string("a\0b", 3)},
                                                                  {std::string(257, 's'), "a"}}) {
    auto made = CredentialEntry::make(store, service, account);
    ASSERT_FALSE(made.has_value()) << service << "/" << account;
    EXPECT_EQ(made.error().kind, CredentialErrorKind::bad_entry);
  }
  // 256 bytes is the longest name accepted, one less than the last row above.
  EXPECT_TRUE(CredentialEntry::make(store, std::string(256, 's'), "a").has_value());
  // Both names are usable here, which leaves the null store as the only reason to refuse.
  auto no_store = CredentialEntry::make(nullptr, "s", "a");
  ASSERT_FALSE(no_store.has_value());
  EXPECT_EQ(no_store.error().kind, CredentialErrorKind::unavailable);
}

TEST(CredentialError, DebugFormatNamesTheKindAndEscapesTheText) {
  EXPECT_EQ((CredentialError{CredentialErrorKind::no_entry, ""}).debug_format(), "NoEntry");
  // The quotes and the line break inside the message come out escaped, which keeps the result on
  // one log line.
  EXPECT_EQ(
      (CredentialError{CredentialErrorKind::access_denied, "locked \"login\"\n"}).debug_format(),
      "AccessDenied(\"locked \\\"login\\\"\\n\")");
}

// The simulated keyring locks and goes out of reach as a whole, in this process or through its
// state file, and keeps its entries meanwhile.
TEST(MemoryCredentialStore, ALockedOrUnreachableStoreRefusesEveryCallAndKeepsItsEntries) {
  testing::TempDir dir{"sim-keyring"};
  const auto state = dir / "keyring";
  using Availability = sim::MemoryCredentialStore::Availability;
  struct Case {
    const char* what;
    std::function<void(sim::MemoryCredentialStore&, bool)> set;  // true: make it unreadable
    CredentialErrorKind kind;
  };
  // The first two cases change the store object, the last two only rewrite its state file. The
  // file changes after the store was built, so the store has to notice that between calls. "open"
  // and an empty file both have to make it usable again, and the state word has to work with or
  // without a line break.
  const std::vector<Case> cases = {
      {"locked here",
       [](auto& store, bool on) {
         store.set_availability_for_test(on ? Availability::locked : Availability::open);
       },
       CredentialErrorKind::access_denied},
      {"unreachable here",
       [](auto& store, bool on) {
         store.set_availability_for_test(on ? Availability::unreachable : Availability::open);
       },
       CredentialErrorKind::unavailable},
      {"locked by the file",
       [&](auto&, bool on) { dir.write_file("keyring", on ? "locked\n" : "open\n"); },
       CredentialErrorKind::access_denied},
      {"unreachable by the file",
       [&](auto&, bool on) { dir.write_file("keyring", on ? "unreachable" : ""); },
       CredentialErrorKind::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case, so entries and availability set in the process do not carry over.
    // The state file does, which is why a case has to end by making the store usable again.
    sim::MemoryCredentialStore store(state);
    ASSERT_TRUE(store.write("s", "a", "kept").has_value());
    c.set(store, true);
    EXPECT_EQ(store.read("s", "a").error().kind, c.kind);
    // An entry that was never stored must give the same error, not no_entry: a store that cannot
    // be read must not claim that nothing is there.
    EXPECT_EQ(store.read("s", "never").error().kind, c.kind);
    EXPECT_EQ(store.write("s", "b", "x").error().kind, c.kind);
    EXPECT_EQ(store.remove("s", "a").error().kind, c.kind);
    c.set(store, false);
    // The refused calls must have left no trace: "a" survived the removal and "b" was not written.
    EXPECT_EQ(store.read("s", "a").value_or(""), "kept");
    EXPECT_EQ(store.read("s", "b").error().kind, CredentialErrorKind::no_entry);
  }
}

}  // namespace
}  // namespace tavio::platform::credentials
