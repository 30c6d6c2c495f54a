// The run slot's rules, cancellation with its reasons, and the state watcher.

#include "app/quorvelle/bulk_download/run_handle.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/bulk_test_support.h"
#include "app/quorvelle/bulk_download/state_watcher.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using ErrorKind = BulkSyncError::Kind;

// The tests expect exact run ids, so they rely on a run counter that starts at 0. GoogleTest
// builds a new fixture object for each test, which keeps one test's claims out of the next one's
// count.
class RunSlotTest : public ::testing::Test {
 protected:
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  test::RunFixture fixture_;
  QuorvelleSyncState& state() { return *fixture_.state; }
};

// Walks one slot through claim, publish, run, finish and a failed start. Two claims are refused on
// the way, one for each reason: a start still in its checks, and a run that reports itself
// running.
TEST_F(RunSlotTest, StartsAreRefusedWhileStartingOrRunning) {
  rt_.block_on([&]() -> awaitable<void> {
    auto first = co_await claim_run_slot(state());
    // GoogleTest's own ASSERT macros leave with a plain return, which a coroutine may not contain,
    // hence the CO_ variant. The check has to stop the test here because the next line reads the
    // value.
    CO_ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 0u);
    // A second start while the first is still in its checks.
    auto during_checks = co_await claim_run_slot(state());
    CO_ASSERT_TRUE(!during_checks.has_value());
    EXPECT_EQ(during_checks.error().display(), "Download is already running");

    auto handle = std::make_shared<BulkRunHandle>("u", "s", TransferTransport::Usb);
    co_await publish_run(state(), handle, *first);
    // Published, but the run has not taken its first step: it reads not running.
    co_await set_running(*handle, true);
    auto while_running = co_await claim_run_slot(state());
    EXPECT_EQ(while_running.error().kind(), ErrorKind::already_running);

    // Finished: the next start replaces the handle and takes the next run id.
    co_await set_running(*handle, false);
    auto after = co_await claim_run_slot(state());
    CO_ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, 1u);
    {
      // The inner scope frees the slot's lock before release_run_claim asks for it; with the guard
      // still alive, that call would wait forever.
      auto slot = co_await state().run_slot.lock();
      EXPECT_EQ(slot->state, RunSlot::State::starting);
      EXPECT_EQ(slot->handle, nullptr);
    }
    // A failed start frees the slot; the counter has still moved on.
    co_await release_run_claim(state());
    auto again = co_await claim_run_slot(state());
    // Five claims were made and three succeeded, with ids 0, 1 and 2: the two refused ones took no
    // number. With value_or, a refusal here shows up as 99 instead of reading a value that is not
    // there.
    EXPECT_EQ(again.value_or(99), 2u);
  });
}

// Follows stop_run through an empty slot, a claimed one, a published one and a cleared one. Only
// the published slot has a handle, so only there does it succeed.
TEST_F(RunSlotTest, StopAndTheGuardsSlotRelease) {
  rt_.block_on([&]() -> awaitable<void> {
    auto nothing = co_await stop_run(state());
    CO_ASSERT_TRUE(!nothing.has_value());
    EXPECT_EQ(nothing.error().display(), "Download is not running");

    auto id = co_await claim_run_slot(state());
    // A claimed slot without a handle has nothing to stop.
    auto claimed = co_await stop_run(state());
    EXPECT_EQ(claimed.error().kind(), ErrorKind::not_running);

    auto handle = std::make_shared<BulkRunHandle>("u", "s", TransferTransport::Ble);
    co_await publish_run(state(), handle, *id);
    auto first = co_await stop_run(state());
    // Stopping leaves the handle in the slot, so a second stop finds it again and succeeds as
    // well.
    auto second = co_await stop_run(state());
    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(second.has_value());
    EXPECT_TRUE(handle->cancel_token.is_cancelled());
    // stop_run stores no reason, so this text is the fallback of CancelReasonCell::current.
    EXPECT_EQ(current_cancel_reason(*handle), "manual_stop");

    // Another run's release leaves this run's handle alone; its own release empties the slot.
    co_await clear_run_slot(state(), *id + 7);
    // stop_run serves as the probe here: it succeeds only while the slot holds a handle, which
    // shows that the release with a foreign id changed nothing.
    EXPECT_TRUE((co_await stop_run(state())).has_value());
    co_await clear_run_slot(state(), *id);
    auto after = co_await stop_run(state());
    EXPECT_EQ(after.error().kind(), ErrorKind::not_running);
  });
}

// Each cancel overwrites the stored reason, even when the token has already fired. No runtime is
// needed, since the reason cell uses an ordinary mutex and nothing here is awaited.
TEST(CancelReasonTest, LastReasonWins) {
  BulkRunHandle handle("u", "s", TransferTransport::Wifi);
  EXPECT_EQ(current_cancel_reason(handle), "manual_stop");
  handle.cancel_with_reason("usb_disconnected");
  EXPECT_TRUE(handle.cancel_token.is_cancelled());
  EXPECT_EQ(current_cancel_reason(handle), "usb_disconnected");
  // A disconnect after a stop: the reason read afterwards is the disconnect's.
  handle.cancel_with_reason("device_disconnected");
  EXPECT_EQ(current_cancel_reason(handle), "device_disconnected");
}

// The text must be well-formed JSON, as parse throws otherwise. The "unparsable" case is
// well-formed too: it only lacks the other fields of the full recording payload.
nlohmann::json state_payload(std::string_view text) { return nlohmann::json::parse(text); }

TEST(StateWatcherTest, WhatCancelsARun) {
  const std::string recording =
      R"({"type":"recording","deviceId":"D1","sessionId":"s","startedAt":"2026-03-04T10:11:12+00:00","isPaused":false})";
  const std::string disconnected = R"({"type":"disconnected"})";
  const std::string reconnecting = R"({"type":"reconnecting","deviceId":"D1","attempt":2})";
  // An empty `line` is an expectation of its own: the event must then leave no bulk-download line
  // in the log.
  struct Case {
    std::string name;
    std::string payload;
    TransferTransport kind;
    std::optional<std::string> reason;  // none: the run goes on
    std::string line;
  };
  // The same payloads are repeated under different transfer kinds because the kind decides the
  // outcome: a lost Bluetooth LE link or a live recording ends a Bluetooth LE or Wi-Fi run, while
  // a USB run goes on.
  const std::vector<Case> cases{
      {"Bluetooth LE lost during USB", disconnected, TransferTransport::Usb, std::nullopt,
       "[bulk_download] BLE disconnected during USB transfer — ignoring"},
      {"reconnecting during USB", reconnecting, TransferTransport::Usb, std::nullopt,
       "[bulk_download] BLE disconnected during USB transfer — ignoring"},
      {"disconnected during Bluetooth LE", disconnected, TransferTransport::Ble,
       "device_disconnected", "[bulk_download] Device disconnected/reconnecting — cancelling run"},
      {"reconnecting during Wi-Fi", reconnecting, TransferTransport::Wifi, "device_disconnected",
       "[bulk_download] Device disconnected/reconnecting — cancelling run"},
      {"recording during USB", recording, TransferTransport::Usb, std::nullopt, ""},
      {"recording during Bluetooth LE", recording, TransferTransport::Ble, "live_recording_active",
       "[bulk_download] Live recording started — cancelling run"},
      {"recording during Wi-Fi", recording, TransferTransport::Wifi, "live_recording_active",
       "[bulk_download] Live recording started — cancelling run"},
      {"connected", R"({"type":"scanning"})", TransferTransport::Ble, std::nullopt, ""},
      {"unparsable", R"({"type":"recording"})", TransferTransport::Ble, std::nullopt, ""},
      {"unknown type", R"({"type":"sleeping"})", TransferTransport::Ble, std::nullopt, ""},
      {"not an object", R"([1,2])", TransferTransport::Ble, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, opened before the event is handled, so that a line logged by an
    // earlier case cannot satisfy this one.
    testing::LogCapture logs;
    BulkRunHandle handle("u", "s", c.kind);
    const TransferConfig config = c.kind == TransferTransport::Usb    ? kUsbTransferConfig
                                  : c.kind == TransferTransport::Wifi ? kWifiTransferConfig
                                                                      : kBleTransferConfig;
    // The cells are built from the handle's own token and reason cell, so what the watcher does
    // through them can be read back from the handle below.
    WatcherCells cells{handle.cancel_token, handle.cancel_reason,
                       std::make_shared<LiveTransferCells>(c.kind, config.needs_ble_link)};
    on_device_state_event(state_payload(c.payload), cells);
    // Checked in both directions: a case without a reason must leave the token untouched.
    EXPECT_EQ(handle.cancel_token.is_cancelled(), c.reason.has_value());
    if (c.reason) {
      EXPECT_EQ(current_cancel_reason(handle), *c.reason);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(logs.contains(c.line));
    } else {
      EXPECT_TRUE(test::bulk_lines(logs).empty());
    }
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
