// The waits for status answers: which texts each one accepts, skips or ends on, the characteristic
// filter, the link's end, and the callers' deadlines on virtual time.
#include "plugins/quorvelle/actor/status_waits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// Selects the wait a table row runs; the switches below map each value to its wait_for_* or
// await_* function.
enum class Wait { UsbMode, Battery, Storage, State, Delete };

// A text to queue as a notification; with the flag set it arrives on the audio characteristic
// instead of the command one.
struct Item {
  std::string text;
  bool other_characteristic = false;
};

// Every outcome as one line, so a table row can name it.
std::string describe(const std::expected<std::optional<bool>, QuorvelleError>& r) {
  // Three levels to unpack: an error, an accepted text with an unreadable value, and the mode
  // itself.
  if (!r) return "error: " + r.error().display();
  if (!*r) return "none";
  return **r ? "yes" : "no";
}
std::string describe(const std::expected<std::uint8_t, QuorvelleError>& r) {
  return r ? std::to_string(*r) : "error: " + r.error().display();
}
std::string describe(const std::expected<StorageReply, QuorvelleError>& r) {
  return r ? std::to_string(r->free_mb) + "/" + std::to_string(r->total_mb)
           : "error: " + r.error().display();
}
std::string describe(const std::expected<DeviceRecordingState, QuorvelleError>& r) {
  if (!r) return "error: " + r.error().display();
  switch (*r) {
    case DeviceRecordingState::Idle:
      return "idle";
    case DeviceRecordingState::Recording:
      return "recording";
    case DeviceRecordingState::Paused:
      return "paused";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}
std::string describe(const DeleteOutcome& r) { return r ? "deleted" : "failed: " + r.error(); }

// Turns a wait of any result type into text by picking the matching describe() overload, so waits
// with different results can share one table and one lambda return type.
template <typename R>
awaitable<std::string> outcome_of(awaitable<R> waiting) {
  const R result = co_await std::move(waiting);
  co_return describe(result);
}

// Runs the waits on one worker and a virtual clock, so a 30 second deadline passes without real
// waiting and elapsed times can be compared exactly.
struct StatusWaitsTest : ::testing::Test {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  // Dereferenced without a check, so both characteristic texts have to parse before any test of
  // this fixture can run.
  const ble::Uuid command_char = *ble::Uuid::parse(protocol::kCommandNotifyUuid);
  const ble::Uuid audio_char = *ble::Uuid::parse(protocol::kAudioNotifyUuid);

  ble::GattNotification notification(const Item& item) const {
    return {item.other_characteristic ? audio_char : command_char,
            {},
            ble::Bytes(item.text.begin(), item.text.end())};
  }

  // Queues `items` on a fresh stream, then either ends it or keeps it open, and runs one wait
  // (with its deadline when `deadline` is set). Also gives the virtual time the wait took.
  std::pair<std::string, runtime::Duration> run(Wait wait, const std::vector<Item>& items,
                                                bool end_stream = true, bool deadline = false,
                                                std::optional<ble::Uuid> expected = std::nullopt,
                                                bool filter = true) {
    auto [tx, rx] = runtime::mpsc::channel<ble::GattNotification>(64);
    // All items are queued before anything reads, so a row's list has to fit the capacity of 64; a
    // full queue would fail the expectation here.
    for (const auto& item : items) EXPECT_TRUE(tx.try_send(notification(item)).has_value());
    std::optional<runtime::mpsc::Sender<ble::GattNotification>> open;
    // Moving the sender into `open` keeps the stream alive until run() returns. Otherwise the
    // block below destroys it, and the stream ends once the queued items are read.
    if (!end_stream) open.emplace(std::move(tx));
    { auto gone = std::move(tx); }
    ble::NotificationStream stream(std::move(rx));
    // With the filter on, the command characteristic is the default; with it off the wait gets no
    // characteristic and reads every item.
    const auto uuid = filter ? expected.value_or(command_char) : std::optional<ble::Uuid>{};
    const auto begun = rt.now();
    // Captures by reference are enough, as block_on returns only after the coroutine has finished
    // with the stream.
    auto text = rt.block_on([&]() -> awaitable<std::string> {
      switch (wait) {
        case Wait::UsbMode:
          if (deadline) co_return co_await outcome_of(await_usb_mode_reply(stream, uuid));
          co_return co_await outcome_of(wait_for_usb_mode_reply(stream, uuid));
        case Wait::Battery:
          if (deadline) co_return co_await outcome_of(await_battery_reply(stream, uuid));
          co_return co_await outcome_of(wait_for_battery_reply(stream, uuid));
        case Wait::Storage:
          if (deadline) co_return co_await outcome_of(await_storage_reply(stream, uuid));
          co_return co_await outcome_of(wait_for_storage_reply(stream, uuid));
        case Wait::State:
          if (deadline) co_return co_await outcome_of(await_state_reply(stream, uuid));
          co_return co_await outcome_of(wait_for_state_reply(stream, uuid));
        case Wait::Delete:
          if (deadline) co_return co_await outcome_of(await_delete_reply(stream, uuid));
          co_return co_await outcome_of(wait_for_delete_reply(stream, uuid));
      }
      // Not reached for the enumerators above, each of which returns from its case.
      co_return "";
    });
    return {text, rt.now() - begun};
  }
};

// Each row's stream ends after its items. A row made only of skipped texts therefore comes out as
// that wait's stream-end error, which proves the skipping without a clock.
TEST_F(StatusWaitsTest, EachWaitAcceptsItsAnswerAndSkipsWhatItCannotRead) {
  struct Row {
    Wait wait;
    std::vector<Item> items;  // then the stream ends
    std::string outcome;
  };
  // Rows with several texts show where the wait stops: for USB mode "MCU&USB&10" ends it as none
  // although a good "MCU&USB&1" follows, while for battery 256 and -1 are passed over until 100
  // arrives.
  const std::vector<Row> rows = {
      // USB mode: the first text with the prefix ends the wait, well-formed or not.
      {Wait::UsbMode, {{"MCU&USB&1"}}, "yes"},
      {Wait::UsbMode, {{"MCU&USB&0"}, {"MCU&USB&1"}}, "no"},
      {Wait::UsbMode, {{"MCU&USB&"}, {"MCU&USB&1"}}, "none"},
      {Wait::UsbMode, {{"MCU&USB&10"}, {"MCU&USB&1"}}, "none"},
      {Wait::UsbMode, {{"MCU&USB&x"}}, "none"},
      {Wait::UsbMode, {{"MCU&BAT&50"}, {"MCU&USB"}, {"MCU&USB&1\r\n"}}, "yes"},
      {Wait::UsbMode, {{"MCU&BAT&50"}}, "error: connection error: USB_MODE_NO_RESPONSE"},
      // Battery: a rest that is no 8-bit number is skipped and the wait goes on.
      {Wait::Battery, {{"MCU&BAT&+5"}}, "5"},
      {Wait::Battery, {{"MCU&BAT&256"}, {"MCU&BAT&-1"}, {"MCU&BAT&+"}, {"MCU&BAT&100"}}, "100"},
      {Wait::Battery, {{"MCU&BAT&007"}}, "7"},
      {Wait::Battery, {{"MCU&BAT&255"}}, "255"},
      {Wait::Battery, {{std::string("\0\0MCU&BAT&87 \r\n", 15)}}, "87"},
      {Wait::Battery,
       {{"MCU&BAT&"}, {"MCU&BAT&8 7"}, {"MCU&BAT&0x10"}},
       "error: connection error: battery_no_response"},
      // Storage: two numeric pieces at least; pieces after the second are ignored.
      {Wait::Storage, {{"MCU&SPA&1024&30512"}}, "1024/30512"},
      {Wait::Storage, {{"MCU&SPA&12"}, {"MCU&SPA&12&&"}, {"MCU&SPA&1&2&3"}}, "1/2"},
      {Wait::Storage, {{"MCU&SPA&+7&+8"}}, "7/8"},
      {Wait::Storage,
       {{"MCU&SPA&18446744073709551616&1"}, {"MCU&SPA&18446744073709551615&1"}},
       "18446744073709551615/1"},
      {Wait::Storage,
       {{"MCU&SPA&12"}, {"MCU&SPA&&5"}, {"MCU&SPA&a&5"}},
       "error: connection error: storage_no_response"},
      // Recording state: a number after the prefix; a text without one is skipped.
      {Wait::State, {{"MCU&STE&1"}}, "recording"},
      {Wait::State, {{"MCU&STE&2"}}, "paused"},
      {Wait::State, {{"MCU&STA&x.mp3"}, {"MCU&STE&"}, {"MCU&STE&a"}, {"MCU&STE&0"}}, "idle"},
      {Wait::State, {{"MCU&STE&1&"}}, "error: connection error: state_no_response"},
      // Delete: the whole text counts; other "MCU&D" forms are skipped.
      {Wait::Delete, {{"MCU&D"}}, "deleted"},
      {Wait::Delete, {{"MCU&D&OK"}, {"MCU&DIRS&1"}, {"MCU&D"}}, "deleted"},
      {Wait::Delete, {{"MCU&D&ERR"}}, "failed: device reported delete error (MCU&D&ERR)"},
      {Wait::Delete, {{"MCU&D&OK"}}, "failed: notification stream closed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.outcome);
    const auto [outcome, took] = run(row.wait, row.items);
    EXPECT_EQ(outcome, row.outcome);
    // The items were queued and the sender dropped beforehand, so nothing has to be waited for and
    // the virtual clock must not move.
    EXPECT_EQ(took, runtime::Duration::zero());
  }
}

TEST_F(StatusWaitsTest, OnlyTheExpectedCharacteristicCountsWhenItIsKnown) {
  // Both texts are valid battery reports, so only the filter can tell them apart: with it the 42
  // on the audio characteristic is skipped and 60 is the answer, without it 42 comes first and
  // wins.
  const std::vector<Item> items = {{"MCU&BAT&42", true}, {"MCU&BAT&60"}};
  EXPECT_EQ(run(Wait::Battery, items).first, "60");
  EXPECT_EQ(run(Wait::Battery, items, true, false, std::nullopt, false).first, "42");
  // Even an exact "MCU&D" is ignored on the wrong characteristic, which leaves only the stream's
  // end.
  EXPECT_EQ(run(Wait::Delete, {{"MCU&D", true}}).first, "failed: notification stream closed");
  EXPECT_TRUE(command_notify_characteristic().has_value());
  EXPECT_EQ(*command_notify_characteristic(), command_char);
}

TEST_F(StatusWaitsTest, TheLinkEndingEndsEveryWaitBeforeItsDeadline) {
  for (const auto& [wait, outcome] : std::vector<std::pair<Wait, std::string>>{
           {Wait::UsbMode, "error: connection error: USB_MODE_NO_RESPONSE"},
           {Wait::Battery, "error: connection error: battery_no_response"},
           {Wait::Storage, "error: connection error: storage_no_response"},
           {Wait::State, "error: connection error: state_no_response"},
           {Wait::Delete, "failed: notification stream closed"}}) {
    SCOPED_TRACE(outcome);
    auto [tx, rx] = runtime::mpsc::channel<ble::GattNotification>(4);
    // A text that no wait accepts, not even the storage one, since it has a single number where
    // two are needed. The loop must step over it to reach the marker.
    ASSERT_TRUE(tx.try_send(notification({"MCU&SPA&1"})).has_value());
    ASSERT_TRUE(tx.try_send(ble::end_of_link_marker()).has_value());
    // The sender stays open: only the marker ends the wait.
    ble::NotificationStream stream(std::move(rx));
    const auto begun = rt.now();
    const auto got = rt.block_on([&]() -> awaitable<std::string> {
      const std::optional<ble::Uuid> filter;  // the marker has no characteristic to match
      switch (wait) {
        case Wait::UsbMode:
          co_return co_await outcome_of(await_usb_mode_reply(stream, filter));
        case Wait::Battery:
          co_return co_await outcome_of(await_battery_reply(stream, filter));
        case Wait::Storage:
          co_return co_await outcome_of(await_storage_reply(stream, filter));
        case Wait::State:
          co_return co_await outcome_of(await_state_reply(stream, filter));
        case Wait::Delete:
          co_return co_await outcome_of(await_delete_reply(stream, filter));
      }
      co_return "";
    });
    EXPECT_EQ(got, outcome);
    // The await_* forms are used, so zero elapsed time shows that the marker ended the wait and
    // the deadline did not.
    EXPECT_EQ(rt.now() - begun, runtime::Duration::zero());
  }
}

TEST_F(StatusWaitsTest, SilenceEndsInTheCallersTimeoutAtItsDeadline) {
  // A row holds what is queued, the timeout text expected and the exact time that must have
  // passed.
  struct Row {
    Wait wait;
    std::vector<Item> items;  // then nothing more, the stream open
    std::string outcome;
    runtime::Duration deadline;
  };
  // Each row queues a text that its own rule skips, so a received but unaccepted notification is
  // shown not to count as an answer.
  const std::vector<Row> rows = {
      {Wait::UsbMode, {{"MCU&BAT&5"}}, "error: connection error: USB_MODE_TIMEOUT", 2s},
      {Wait::Battery, {{"MCU&BAT&-1"}}, "error: connection error: BATTERY_TIMEOUT", 2s},
      {Wait::Storage, {{"MCU&SPA&12&&"}}, "error: connection error: STORAGE_TIMEOUT", 2s},
      {Wait::State, {{"MCU&STO"}}, "error: connection error: STATE_TIMEOUT", 2s},
      {Wait::Delete, {{"MCU&D&OK"}}, "failed: delete ack timeout", 30s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.outcome);
    // The arguments keep the stream open and use the deadline. With the stream ended, the same
    // items would give the stream-end errors at time zero.
    const auto [outcome, took] = run(row.wait, row.items, false, true);
    EXPECT_EQ(outcome, row.outcome);
    // Equality is possible because the clock is virtual; it pins the deadline constants of the
    // header at 2 and 30 seconds.
    EXPECT_EQ(took, row.deadline);
  }
  // An answer already queued is taken at once under the deadline too.
  EXPECT_EQ(run(Wait::Battery, {{"MCU&BAT&9"}}, false, true),
            std::make_pair(std::string("9"), runtime::Duration{}));
}

// Probes the edge of the longest deadline: the answer is sent 1 ms before the 30 seconds are over
// and must still be taken.
TEST_F(StatusWaitsTest, AnAnswerJustInsideTheDeadlineWins) {
  auto [tx, rx] = runtime::mpsc::channel<ble::GattNotification>(4);
  ble::NotificationStream stream(std::move(rx));
  // The task owns the only sender, so its lifetime decides when the stream ends.
  auto late = rt.spawn([&, tx = std::move(tx)]() mutable -> awaitable<void> {
    co_await runtime::sleep(29'999ms);
    (void)tx.try_send(notification({"MCU&D"}));
    // Holds the sender until about 40 seconds, past the deadline, so the stream's end cannot be
    // what finishes the wait.
    co_await runtime::sleep(10s);
  });
  const auto outcome = rt.block_on([&]() -> awaitable<DeleteOutcome> {
    // Filtered by the command characteristic, which notification() uses for an item without the
    // flag.
    co_return co_await await_delete_reply(stream, command_char);
  });
  EXPECT_EQ(describe(outcome), "deleted");
}

}  // namespace
}  // namespace tavio::quorvelle
