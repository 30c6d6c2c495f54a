/*
 * Checks what a publication does to the three places a state lives in: the actor's own copy, the
 * channel's value and a watcher's seen mark. Most cases change a copy of the actor's state, pass
 * it to update() and then read all sides, with captured log lines showing whether the connection
 * change was reported. The last case covers the log texts and the equality they go with.
 */
#include "plugins/quorvelle/actor/shared_device_state.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using StateKind = ConnectionKind;

// Filters by target and then by line start, so other messages of the actor do not disturb the
// counts.
std::vector<std::string> status_lines(const testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& m : logs.messages_for("quorvelle::actor")) {
    if (m.starts_with("[Quorvelle] connection status:")) out.push_back(m);
  }
  return out;
}

struct Channel {
  // Delegates so that channel() runs once and both ends come from the same pair; two calls would
  // give a sender and a watcher of unrelated channels.
  Channel() : Channel(SharedDeviceState::channel()) {}
  explicit Channel(std::pair<SharedDeviceState, DeviceStateWatcher> pair)
      : tx(std::move(pair.first)), rx(std::move(pair.second)) {}
  SharedDeviceState tx;
  DeviceStateWatcher rx;
  DeviceState own;  // the actor's copy
};

TEST(SharedDeviceState, AnEqualStateIsNeitherPublishedNorLogged) {
  testing::LogCapture logs;
  Channel c;
  c.tx.update(c.own, DeviceState{});
  auto seen = c.rx;
  EXPECT_FALSE(seen.changed_now());
  EXPECT_TRUE(status_lines(logs).empty());
}

TEST(SharedDeviceState, ConnectionChangesAreLoggedOtherFieldsOnlyPublished) {
  struct Case {
    const char* what;
    ConnectionState from;
    ConnectionState to;
    std::optional<std::string> device_id;
    std::optional<std::uint8_t> battery;
    const char* line;  // nullptr: no status line
  };
  const Case cases[] = {
      {"battery only", {StateKind::Connected}, {StateKind::Connected}, "D1", 40, nullptr},
      {"attempt 1 to 2", ConnectionState::reconnecting(1), ConnectionState::reconnecting(2), "D1",
       std::nullopt,
       "[Quorvelle] connection status: Reconnecting { attempt: 1 } -> Reconnecting { attempt: 2 } "
       "(device_id=Some(\"D1\"))"},
      {"connected without id",
       {StateKind::Connecting},
       {StateKind::Connected},
       std::nullopt,
       std::nullopt,
       "[Quorvelle] connection status: Connecting -> Connected (device_id=None)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Channel ch;
    // Only the actor's copy is set up here; the channel still holds the default state. update()
    // compares with the copy, so the row decides what counts as a change.
    ch.own.connection_state = c.from;
    ch.own.device_id = c.device_id;
    testing::LogCapture logs;
    auto next = ch.own;
    next.connection_state = c.to;
    next.battery_level = c.battery;
    ch.tx.update(ch.own, next);
    EXPECT_EQ(ch.own, next);
    EXPECT_TRUE(ch.rx.changed_now());
    EXPECT_EQ(ch.rx.snapshot(), next);
    const auto lines = status_lines(logs);
    if (c.line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.line);
    } else {
      // Battery alone went from none to 40: the states differ, so the value was published, but the
      // connection state did not.
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(SharedDeviceState, ASlowWatcherSeesOnlyTheLatestOfABurst) {
  Channel c;
  // Subscribed before the burst, so levels 10, 20 and 30 are all new to it, yet they collapse into
  // one pending change carrying 30.
  auto late = c.tx.watch();
  for (std::uint8_t level : {10, 20, 30}) {
    auto next = c.own;
    next.battery_level = level;
    c.tx.update(c.own, next);
  }
  EXPECT_TRUE(late.changed_now());
  EXPECT_EQ(late.take_latest().battery_level, 30);
  EXPECT_FALSE(late.changed_now());
  // A snapshot reads the current value without marking anything seen.
  auto next = c.own;
  next.battery_level = 31;
  c.tx.update(c.own, next);
  EXPECT_EQ(late.snapshot().battery_level, 31);
  EXPECT_TRUE(late.changed_now());
}

TEST(SharedDeviceState, TheSupervisorsPublicationGoesOutEvenWhenNothingDiffers) {
  Channel c;
  // The callback leaves the value as it was; update() would have returned early on such an equal
  // state.
  c.tx.publish_modified([](DeviceState&) {});
  EXPECT_TRUE(c.rx.changed_now());
  EXPECT_EQ(c.rx.snapshot(), DeviceState{});
}

TEST(SharedDeviceState, WithoutWatchersTheChannelKeepsItsValueButTheActorMovesOn) {
  auto [tx, rx] = SharedDeviceState::channel();
  { auto dropped = std::move(rx); }
  DeviceState own;
  auto next = own;
  next.battery_level = 5;
  tx.update(own, next);
  EXPECT_EQ(own.battery_level, 5);
  // The send found no receiver, so the channel still has its initial empty battery level while the
  // actor's copy holds 5.
  EXPECT_EQ(tx.current().battery_level, std::nullopt);
}

TEST(DeviceStateTexts, LogTextsNameTheVariants) {
  EXPECT_EQ(to_log_text(ConnectionState{StateKind::ManualReconnectNeeded}),
            "ManualReconnectNeeded");
  EXPECT_EQ(to_log_text(ConnectionState::reconnecting(0)), "Reconnecting { attempt: 0 }");
  EXPECT_EQ(to_log_text(DeviceRecordingState::Paused), "Paused");
  EXPECT_EQ(optional_debug_text(std::string("a\"b")), "Some(\"a\\\"b\")");
  // Only Reconnecting compares its attempt.
  EXPECT_EQ((ConnectionState{StateKind::Connected, 3}), (ConnectionState{StateKind::Connected, 0}));
  EXPECT_NE(ConnectionState::reconnecting(1), ConnectionState::reconnecting(2));
}

}  // namespace
}  // namespace tavio::quorvelle
