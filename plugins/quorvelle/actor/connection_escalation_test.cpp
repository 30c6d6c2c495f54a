// The escalation ladder on the recorder emulator: which levels run after which failures, what
// the fresh-adapter level repairs, and which error the caller sees.
#include "plugins/quorvelle/actor/connection_escalation.h"

#include <gtest/gtest.h>

#include "platform/ble/sim/sim_faults.h"
#include "plugins/quorvelle/actor/connection_policy_fixture_for_test.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing_policy::kStoredCode;
using testing_policy::Strings;
namespace sim = platform::ble::sim;

// Every link fails with one error, as a radio that is switched off would have it.
class FailingFactory final : public TransportFactory {
 public:
  explicit FailingFactory(QuorvelleError error) : error_(std::move(error)) {}
  ble::AsyncResult<ble::BleTransport> connect(std::string) override {
    // Returns a copy of the error, so every later attempt through the same factory fails alike.
    co_return std::unexpected(error_);
  }

 private:
  QuorvelleError error_;
};

// Runs connect_with_escalation through the fixture's run_entry, which uses the startup intent and
// sets took_. levels() reads the log, so a test must clear logs_ first if earlier attempts should
// not count.
struct EscalationTest : testing_policy::PolicyFixture {
  Result escalate(std::optional<std::string> name, std::optional<std::string_view> server) {
    return run_entry(&DeviceManager::connect_with_escalation, std::move(name), server);
  }
  Strings levels() const { return lines_after("[connect_with_escalation] attempting level="); }
};

const platform::ble::PlatformError kUnreachable{platform::ble::codes::kDeviceUnreachable,
                                                "unreachable"};

TEST_F(EscalationTest, EachFailureLeadsToItsLevelsAndTheLastWalksErrorIsSurfaced) {
  // What a walk is expected to make of kUnreachable: a connection error that carries the
  // platform's message in its text.
  const QuorvelleError link_error =
      QuorvelleError::connection("WINRT_ERROR: unreachable (0x8007048F)");
  const QuorvelleError mismatch = QuorvelleError::plain(QuorvelleError::Kind::BindingCodeMismatch);
  const QuorvelleError radio_off = QuorvelleError::plain(QuorvelleError::Kind::BluetoothDisabled);
  struct Case {
    const char* name;
    std::function<void()> arrange;  // on a fresh recorder, before the code and id are kept
    std::optional<std::string> device_name;
    Strings levels;
    std::optional<QuorvelleError> error;  // nothing: connected
    bool fresh_adapter;
    // Checked against the time run_entry measured. For two failing walks 10 s is far below the 30
    // s cooldown, so a cooldown left in place would fail the case.
    runtime::Duration at_most;
  };
  const std::vector<Case> cases = {
      {"connected at once", [] {}, std::nullopt, {"Normal"}, std::nullopt, false, 2s},
      {"a refused code is final",
       [this] { emulator_->refuse_binding(true); },
       std::nullopt,
       {"Normal"},
       mismatch,
       false,
       2s},
      {"a disabled radio goes straight to the user",
       [&, this] { start({}, std::make_shared<FailingFactory>(radio_off)); },
       std::nullopt,
       {"Normal", "UserAction"},
       radio_off,
       false,
       2s},
      {"missing, then back in range for the fresh adapter",
       [this] {
         store_->remove(kKeychainService, kLastPeripheralUuidAccount);
         sim_.remove_peripheral(std::string(kRecorderId));
         // The expected levels hold only if the first walk has given up by about 5.2 s and the
         // second can still find the recorder. A change to scan times or pauses may mean moving
         // this delay.
         later(5200ms, [this] { sim_.add_peripheral(emulator_); });
       },
       "Quorvelle-0001",
       {"Normal", "FreshAdapter"},
       std::nullopt,
       true,
       8s},
      // The second walk skips the 30 s cooldown the first one marked.
      {"link errors on both walks",
       [&, this] {
         sim_.faults().forever("device_from_address", sim::Fault::failing(kUnreachable));
       },
       std::nullopt,
       {"Normal", "FreshAdapter", "UserAction"},
       link_error,
       true,
       10s},
      {"a link error, then a refused code",
       [&, this] {
         // A single fault, unlike the lasting one above: the first walk meets it, and the second
         // gets far enough for the recorder to refuse the code.
         sim_.faults().add("device_from_address", sim::Fault::failing(kUnreachable));
         emulator_->refuse_binding(true);
       },
       std::nullopt,
       {"Normal", "FreshAdapter"},
       mismatch,
       true,
       10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin();
    // Keeps a lasting fault of an earlier case out of this one. It has to come before arrange,
    // which sets the case's own faults.
    sim_.faults().clear();
    c.arrange();
    keep(kBindingCodeAccount, kStoredCode);
    keep(kLastPeripheralUuidAccount, kRecorderId);
    // The id was just written for every case, so it can only be removed here; a case with a device
    // name runs without a stored id.
    if (c.device_name) store_->remove(kKeychainService, kLastPeripheralUuidAccount);
    // Cleared last, so that the checks below read only the lines of this escalation.
    logs_.clear();
    const auto result = escalate(c.device_name, std::nullopt);
    EXPECT_EQ(levels(), c.levels);
    // The line is logged at FreshAdapter even with no link to drop, so it shows that the level
    // ran, not that a link was closed.
    EXPECT_EQ(logged("[tier_b] dropping connection then resetting adapter"), c.fresh_adapter);
    EXPECT_LE(took_, c.at_most);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_TRUE(logged("[connect_with_escalation] no further levels, surfacing error"));
      // Expected exactly when the ladder ended at UserAction. With a disabled radio this line is
      // logged, yet the surfaced error is still the walk's; a refused code ends the ladder without
      // it.
      EXPECT_EQ(logged("[connect_with_escalation] recovery failed at level=UserAction: "
                       "NotImplemented(\"ble_user_action_recovery\")"),
                c.levels.back() == "UserAction");
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(*result, std::optional<std::string>(kStoredCode));
      EXPECT_TRUE(logged("[connect_with_escalation] success at level=" + c.levels.back()));
    }
  }
  sim_.faults().clear();
}

TEST_F(EscalationTest, TheFreshAdapterLiftsTheCooldownButTheDisconnectWaitStays) {
  begin();
  keep(kBindingCodeAccount, kStoredCode);
  keep(kLastPeripheralUuidAccount, kRecorderId);
  sim_.faults().forever("device_from_address", sim::Fault::failing(kUnreachable));
  (void)escalate(std::nullopt, std::nullopt);
  sim_.faults().clear();
  EXPECT_TRUE(logged("[tier_b] clearing post-failure cooldown (FreshAdapter already recovered)"));
  // The clearing line shows that the first walk did mark a cooldown; the missing wait line shows
  // that the second did not sit through it.
  EXPECT_FALSE(logged("[Quorvelle] post-failure cooldown: waiting"));
  // 500 ms after the first failure, the second walk still waits for the rest of the 5 s.
  EXPECT_TRUE(
      logged("[Quorvelle] post-disconnect cooldown: waiting 4500ms (last disconnect "
             "500ms ago)"));
}

TEST_F(EscalationTest, TheFreshAdapterClosesALiveLinkBeforeTheAdapterGoesAndTheNextWalk) {
  begin();
  ASSERT_TRUE(connect(std::string(kStoredCode)).has_value());
  // Nobody by this name: both walks fail, the second after the live link was closed.
  store_->remove(kKeychainService, kLastPeripheralUuidAccount);
  // Drops the lines of the successful connect, so the positions and the count of scans below
  // belong to the escalation alone.
  logs_.clear();
  const auto result = escalate("Nobody", std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), QuorvelleError::device_not_found("Nobody"));
  EXPECT_FALSE(manager_->connected());
  // The close goes on in the background, so the emulator gets a second to see the link go.
  rt_.block_on(runtime::sleep(1s));
  EXPECT_FALSE(sim_.link_open(std::string(kRecorderId)));
  const auto dropping = position("[tier_b] dropping connection then resetting adapter");
  const auto monitor_stopped = position("[Quorvelle] device monitor stopped");
  const auto reset = position("[Quorvelle] BLE adapter reset");
  // Logged at the top of the pass, before the repair, so it comes ahead of the dropping line
  // although the walk itself starts after the reset.
  const auto second_walk = position("[connect_with_escalation] attempting level=FreshAdapter");
  EXPECT_LT(second_walk, dropping);
  EXPECT_LT(dropping, monitor_stopped);
  EXPECT_LT(monitor_stopped, reset);
  // One scan line for each walk: with no stored id, both the Normal and the FreshAdapter walk get
  // as far as scanning.
  EXPECT_EQ(lines_after("[connect_via_tiers] Tier 2/3").size(), 2u);
}

// Tests the rule alone, without a recorder. The pairs that pin the order of its checks are a
// disabled radio at UserAction, which must end the ladder, and a mismatch at FreshAdapter, which
// must not climb further.
TEST(EscalationLevels, NextLevelByError) {
  const auto other = QuorvelleError::device_not_found("x");
  const auto mismatch = QuorvelleError::plain(QuorvelleError::Kind::BindingCodeMismatch);
  const auto radio_off = QuorvelleError::plain(QuorvelleError::Kind::BluetoothDisabled);
  using L = EscalationLevel;
  EXPECT_EQ(next_escalation_level(L::Normal, other), L::FreshAdapter);
  EXPECT_EQ(next_escalation_level(L::FreshAdapter, other), L::UserAction);
  EXPECT_EQ(next_escalation_level(L::UserAction, other), std::nullopt);
  EXPECT_EQ(next_escalation_level(L::Normal, radio_off), L::UserAction);
  EXPECT_EQ(next_escalation_level(L::UserAction, radio_off), std::nullopt);
  EXPECT_EQ(next_escalation_level(L::Normal, mismatch), std::nullopt);
  EXPECT_EQ(next_escalation_level(L::FreshAdapter, mismatch), std::nullopt);
}

}  // namespace
}  // namespace tavio::quorvelle
