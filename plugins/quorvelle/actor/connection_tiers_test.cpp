// The tiered connection walk on the recorder emulator: which code is offered and when the other
// one is, what the stored device id leads to, the cache warm-up, and the scans by name and for
// the first recorder.
#include "plugins/quorvelle/actor/connection_tiers.h"

#include <gtest/gtest.h>

#include "platform/ble/sim/sim_faults.h"
#include "plugins/quorvelle/actor/connection_policy_fixture_for_test.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
namespace sim = platform::ble::sim;
using testing_policy::Advertiser;
using testing_policy::kServerCode;
using testing_policy::kStaleId;
using testing_policy::kStoredCode;
using testing_policy::PolicyFixture;
using testing_policy::Strings;

using TiersTest = PolicyFixture;

// A second offer comes only when the refused code came from the server and a different one is
// stored. With the server's code refused and the stored one accepted, `offered` is {server, kept};
// with equal codes it stays {server}, since the same code would be refused again. A refused stored
// code with no server code beside it leaves nothing else to try.
TEST_F(TiersTest, TheServerCodeGoesFirstAndARefusedOneGetsTheStoredCodeOnce) {
  const std::string server(kServerCode);
  const std::string kept(kStoredCode);
  struct Case {
    const char* name;
    std::optional<std::string_view> server;
    std::optional<std::string_view> stored;
    std::string_view recorder_takes;
    std::optional<std::string> answer;  // nothing: BindingCodeMismatch
    // In the order offered. Its size also tells the checks below whether a retry, and with it the
    // 5 s cooldown, must have happened.
    Strings offered;
  };
  const std::vector<Case> cases = {
      {"server code taken", kServerCode, kStoredCode, kServerCode, server, {server}},
      {"server refused, stored taken", kServerCode, kStoredCode, kStoredCode, kept, {server, kept}},
      {"server refused, none stored",
       kServerCode,
       std::nullopt,
       kStoredCode,
       std::nullopt,
       {server}},
      {"server refused, the same stored",
       kServerCode,
       kServerCode,
       kStoredCode,
       std::nullopt,
       {server}},
      {"stored refused, no server code",
       std::nullopt,
       kStoredCode,
       kServerCode,
       std::nullopt,
       {kept}},
      {"both refused", kServerCode, kStoredCode, "OTHERCODE0000003", std::nullopt, {server, kept}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin(c.recorder_takes);
    // The recorder's own id is stored, so the walk reaches it without a scan and the cases differ
    // in the codes alone.
    keep(kLastPeripheralUuidAccount, kRecorderId);
    if (c.stored) keep(kBindingCodeAccount, *c.stored);
    const auto result = walk(std::nullopt, c.server);
    EXPECT_EQ(codes_offered(), c.offered);
    // Checked both ways: a case with one offer must not log a retry. The escapes are the UTF-8
    // bytes of an em dash.
    EXPECT_EQ(logged("[dual_try] BindingCodeMismatch \xE2\x80\x94 retrying with alternate code"),
              c.offered.size() == 2);
    // The refused link closes in the background; the retry to the same recorder waits for it.
    EXPECT_EQ(logged("[Quorvelle] post-disconnect cooldown: waiting 5000ms"),
              c.offered.size() == 2);
    if (c.answer) {
      // ASSERT, not EXPECT: reading the value of a failed result is undefined. It leaves the test
      // function, so the cases after a failed one do not run.
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(*result, c.answer);
      EXPECT_TRUE(manager_->connected());
      // Only the code the recorder took is kept.
      EXPECT_EQ(stored(kBindingCodeAccount), c.answer);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), QuorvelleError::plain(QuorvelleError::Kind::BindingCodeMismatch));
      EXPECT_FALSE(manager_->connected());
      // A refused code is no missing device: no scan follows.
      EXPECT_FALSE(logged("Tier 2/3"));
    }
  }
}

// Having no code is a success that carries nothing, not an error, so a caller must look at the
// optional as well as the expected.
TEST_F(TiersTest, WithoutAnyCodeNothingIsTried) {
  begin();
  // With the recorder's own id stored, it is the missing code that stops the walk.
  keep(kLastPeripheralUuidAccount, kRecorderId);
  const auto result = walk(std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_TRUE(logged("[connect_via_tiers] No binding code available, skipping"));
  EXPECT_TRUE(ids_attempted().empty());
  EXPECT_FALSE(logged("Tier 2/3"));
  // No time passes: the missing code is noticed before a cooldown or scan begins.
  EXPECT_EQ(took_, runtime::Duration{});
}

// A device missing from the adapter's cache moves the walk on, while a link error ends it. So a
// stale id at startup gives {stale, stale, recorder}: the direct try, the retry after the warm-up,
// then the recorder the scan found. The two other intents leave out the middle try.
TEST_F(TiersTest, TheStoredIdDecidesTheWalkUnlessThePlatformNoLongerKnowsIt) {
  const std::string recorder(kRecorderId);
  const std::string stale(kStaleId);
  const ConnectIntent startup{ConnectIntent::StartupAutoConnect{}};
  const ConnectIntent manual{ConnectIntent::UserManualReconnect{}};
  const ConnectIntent after_not_found{ConnectIntent::RetryAfterDeviceNotFound{}};
  struct Case {
    const char* name;
    std::string stored_id;
    ConnectIntent intent;
    bool recorder_in_range;
    bool link_error;  // the platform fails to open any device
    bool connected;
    Strings attempted;
    std::vector<std::string_view> lines;
    std::optional<std::string> id_kept;  // the stored id afterwards
  };
  const std::vector<Case> cases = {
      {"known id connects directly",
       recorder,
       startup,
       true,
       false,
       true,
       {recorder},
       {"[connect_via_tiers] Windows direct: trying device_id C0:FF:EE:00:00:01 via WinRT"},
       recorder},
      {"a link error ends the walk and keeps the id",
       recorder,
       startup,
       true,
       true,
       false,
       {recorder},
       {"[connect_via_tiers] Windows direct stored device_id failed: Connection(\"WINRT_ERROR: "
        "unreachable (0x8007048F)\")"},
       recorder},
      {"a stale id is warmed, retried, cleared, then the scan finds the recorder",
       stale,
       startup,
       true,
       false,
       true,
       {stale, stale, recorder},
       {"[connect_via_tiers] Tier 1 failed (not in adapter cache), warming cache before clearing "
        "stored UUID",
        "[auto_connect] warming BLE adapter cache for up to 3s before retrying stored UUID",
        "[connect_via_tiers] stored UUID still missing after scan, clearing",
        "[connect_via_tiers] Tier 3: matched first Quorvelle candidate"},
       recorder},
      {"a user's reconnect skips the warm-up",
       stale,
       manual,
       true,
       false,
       true,
       {stale, recorder},
       {"[connect_via_tiers] Tier 1: skipped (intent=UserManualReconnect, adapter cache known "
        "stale)"},
       recorder},
      {"so does the retry after a missing device",
       stale,
       after_not_found,
       true,
       false,
       true,
       {stale, recorder},
       {"[connect_via_tiers] Tier 1: skipped (intent=RetryAfterDeviceNotFound, adapter cache "
        "known stale)"},
       recorder},
      {"nobody nearby: the stale id goes and nothing is connected",
       stale,
       startup,
       false,
       false,
       false,
       {stale, stale},
       {"[connect_via_tiers] stored UUID still missing after scan, clearing",
        "[connect_via_tiers] No Quorvelle device found nearby, skipping"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin();
    // The link-error case arms its fault without end, so each case begins by disarming what the
    // one before may have left.
    sim_.faults().clear();
    keep(kBindingCodeAccount, kStoredCode);
    keep(kLastPeripheralUuidAccount, c.stored_id);
    if (!c.recorder_in_range) sim_.remove_peripheral(recorder);
    if (c.link_error) {
      // Opening a device now fails with a platform code. The walk reports that as a Connection
      // error and not as a missing device, so no scan follows and the stored id stays.
      sim_.faults().forever(
          "device_from_address",
          sim::Fault::failing({platform::ble::codes::kDeviceUnreachable, "unreachable"}));
    }
    const auto result = walk(std::nullopt, std::nullopt, c.intent);
    EXPECT_EQ(ids_attempted(), c.attempted);
    for (const auto line : c.lines) EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(manager_->connected(), c.connected);
    // A scanned recorder's id replaces the stale one; with nobody found the entry is gone.
    EXPECT_EQ(stored(kLastPeripheralUuidAccount), c.id_kept);
    if (c.link_error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), QuorvelleError::Kind::Connection);
      EXPECT_FALSE(logged("Tier 2/3"));
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      // Finding nobody is also a success, told apart from a connection by the empty optional.
      EXPECT_EQ(*result, c.connected ? std::optional<std::string>(kStoredCode) : std::nullopt);
    }
  }
  sim_.faults().clear();
}

TEST_F(TiersTest, ARecorderBackInRangeDuringTheWarmUpIsConnectedByItsStoredId) {
  begin();
  keep(kBindingCodeAccount, kStoredCode);
  keep(kLastPeripheralUuidAccount, kRecorderId);
  sim_.remove_peripheral(std::string(kRecorderId));
  // One second falls inside the 3 s warm-up, so the recorder is missing for the direct try and
  // present before the retry.
  later(1s, [this] { sim_.add_peripheral(emulator_); });
  const auto result = walk(std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, std::optional<std::string>(kStoredCode));
  // Both entries are the stored id: the direct try that failed and the retry after the warm-up.
  EXPECT_EQ(ids_attempted(), Strings(2, std::string(kRecorderId)));
  EXPECT_TRUE(
      logged("[BLE] find_device_advertisement_driven: matched id=C0:FF:EE:00:00:01 "
             "(id_match, fast-path"));
  // Found by the warm-up: no waiting out its 3 s, no clearing, no second scan.
  EXPECT_LT(took_, 3s);
  EXPECT_FALSE(logged("stored UUID still missing"));
  EXPECT_FALSE(logged("Tier 2/3"));
  EXPECT_EQ(stored(kLastPeripheralUuidAccount), std::string(kRecorderId));
}

// A name, from the caller or remembered, narrows the scan to that one recorder. When it is not
// found the walk fails with the name in the error, even though Quorvelle-0001 is advertising.
TEST_F(TiersTest, ANameHintIsMatchedOrReportedMissingAndNeverFallsBackToAnyRecorder) {
  struct Case {
    const char* name;
    // No value and an empty string differ: without a value the remembered name is used, while an
    // empty string sets that one aside too. The third case shows it, because a search for the
    // remembered Quorvelle-0009 would have failed.
    std::optional<std::string> caller_name;
    std::optional<std::string> remembered_name;
    bool connected;
    std::optional<QuorvelleError> error;
    std::string_view line;
  };
  const std::vector<Case> cases = {
      {"caller's name", "Quorvelle-0001", std::nullopt, true, std::nullopt,
       "[connect_via_tiers] Tier 2: matched device by name 'Quorvelle-0001'"},
      {"remembered name", std::nullopt, "Quorvelle-0001", true, std::nullopt,
       "[connect_via_tiers] Tier 2: matched device by name 'Quorvelle-0001'"},
      {"an empty name means no hint at all", "", "Quorvelle-0009", true, std::nullopt,
       "[connect_via_tiers] Tier 3: matched first Quorvelle candidate"},
      {"nobody by that name", "Quorvelle-0009", std::nullopt, false,
       QuorvelleError::device_not_found("Quorvelle-0009"),
       "[connect_via_tiers] Tier 2: no name match for 'Quorvelle-0009' within 5s \xE2\x80\x94 "
       "surfacing as connect failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin();
    // No device id is stored, so the walk goes straight to the scans.
    keep(kBindingCodeAccount, kStoredCode);
    if (c.remembered_name) keep(kLastDeviceNameAccount, *c.remembered_name);
    const auto result = walk(c.caller_name, std::nullopt);
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(manager_->connected(), c.connected);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_TRUE(ids_attempted().empty());
      // The scan for a name runs its full 5 s before giving up. Ending within 6 s leaves no room
      // for a second 5 s scan behind it.
      EXPECT_GE(took_, 5s);
      EXPECT_LT(took_, 6s);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(ids_attempted(), Strings{std::string(kRecorderId)});
    }
  }
}

TEST_F(TiersTest, WithoutANameTheCodeGoesOnlyToWhatOnlyTheRecorderAdvertises) {
  // The maker's name and the generic words, with no recorder service: other devices carry them.
  auto lookalike = std::make_shared<Advertiser>(
      sim::Advertisement{"11:22:33:44:55:01", "Tavio Dictation Recorder", {}, -40});
  // Both passes are needed: the first shows that the look-alike is not taken ahead of the
  // recorder, the second that it is not taken as a last resort either.
  for (const bool recorder_nearby : {true, false}) {
    SCOPED_TRACE(recorder_nearby ? "recorder nearby" : "only the look-alike");
    begin();
    keep(kBindingCodeAccount, kStoredCode);
    sim_.add_peripheral(lookalike);
    if (!recorder_nearby) sim_.remove_peripheral(std::string(kRecorderId));
    const auto result = walk(std::nullopt, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // Without this check the test would also pass if the scan had missed the look-alike
    // altogether.
    EXPECT_TRUE(
        logged("[BLE] find_device_advertisement_driven: passing over "
               "id=11:22:33:44:55:01 name=Some(\"Tavio Dictation Recorder\")"));
    if (recorder_nearby) {
      EXPECT_EQ(*result, std::optional<std::string>(kStoredCode));
      EXPECT_EQ(ids_attempted(), Strings{std::string(kRecorderId)});
    } else {
      EXPECT_EQ(*result, std::nullopt);
      EXPECT_TRUE(ids_attempted().empty());
      EXPECT_TRUE(logged("[connect_via_tiers] No Quorvelle device found nearby, skipping"));
    }
    sim_.remove_peripheral("11:22:33:44:55:01");
  }
}

// With no stored id the scan supplies it, and the id used for the connect is also the one
// published in the state.
TEST_F(TiersTest, AScannedRecorderIsConnectedUnderItsAddressInUpperCaseHex) {
  begin(kStoredCode, "0A:1B:2C:3D:4E:5F");
  keep(kBindingCodeAccount, kStoredCode);
  const auto result = walk(std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(ids_attempted(), Strings{"0A:1B:2C:3D:4E:5F"});
  EXPECT_EQ(manager_->state().device_id, std::string("0A:1B:2C:3D:4E:5F"));

  EXPECT_EQ(scanned_device_id("0a:1b:2c:3d:4e:5f"), "0A:1B:2C:3D:4E:5F");
  // One-digit parts are padded: "a" becomes "0A" and "5" becomes "05". Upper-casing the text alone
  // would not give this.
  EXPECT_EQ(scanned_device_id("a:1b:2c:3d:4e:5"), "0A:1B:2C:3D:4E:05");
  // Not an address, so it comes back untouched, its lower case included.
  EXPECT_EQ(scanned_device_id("hci0/dev_1"), "hci0/dev_1");
}

}  // namespace
}  // namespace tavio::quorvelle
