// A connected link on the emulator: writes under their deadline, notification streams, the
// end-of-link marker, audio on and off, and the background teardown.
#include <chrono>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"
#include "plugins/quorvelle/transport/ble/transport.h"

namespace tavio::quorvelle::ble {
namespace {

using boost::asio::awaitable;
using platform::ble::GattStatus;
using sim::Fault;
using testing::recorder::CommandRule;
using namespace std::chrono_literals;

using WinrtLinkTest = SimLinkFixture;

// Whatever the stream holds now, up to `limit` items (waits 1 s for each).
awaitable<std::vector<GattNotification>> drain(NotificationStream& stream, std::size_t limit) {
  std::vector<GattNotification> out;
  while (out.size() < limit) {
    auto next = co_await runtime::timeout(1s, stream.next());
    if (!next || !*next) break;
    out.push_back(std::move(**next));
  }
  co_return out;
}

TEST_F(WinrtLinkTest, WriteStatusAndDeadlineBecomeTheirErrors) {
  start();
  emulator_->on_command(CommandRule::when("APP&BAT").with_status(GattStatus::access_denied));
  emulator_->on_command(CommandRule::when("APP&STA").hanging());
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto& link = *connected->transport;
    const auto refused = co_await link.send_command("APP&BAT");
    EXPECT_EQ(refused.error().display(),
              "connection error: WINRT_WRITE_FAILED: GattCommunicationStatus(3)");
    const auto begun = runtime::now();
    const auto hung = co_await link.send_command("APP&STA");
    EXPECT_EQ(hung.error().display(), "connection error: WINRT_send_command_TIMEOUT");
    EXPECT_EQ(runtime::now() - begun, 5s);
    Bytes three{1, 2, 3};
    const auto frame = co_await link.write_bytes(std::move(three), 1);
    EXPECT_TRUE(frame);
    Bytes none;
    const auto empty = co_await link.write_bytes(std::move(none), 0);
    EXPECT_TRUE(empty);
  });
  EXPECT_EQ(
      mentions("[BLE][WinRT] winrt_write_failed: label=send_command option=GattWriteOption(0) "
               "len=7 elapsed_ms=0 status=GattCommunicationStatus(3)"),
      1u);
  EXPECT_EQ(mentions("winrt_timeout: label=send_command timeout_ms=5000 elapsed_ms=5000"), 1u);
  EXPECT_EQ(mentions("winrt_timeout:"), 1u);
  EXPECT_EQ(mentions("winrt_write_ok: label=write_bytes option=GattWriteOption(1) len=3"), 1u);
  EXPECT_EQ(mentions("winrt_write_ok: label=write_bytes option=GattWriteOption(0) len=0"), 1u);
  const auto written = emulator_->writes();
  EXPECT_EQ(written.back().value, Bytes{});
  EXPECT_EQ(written.at(written.size() - 2).option, platform::ble::WriteOption::without_response);
}

TEST_F(WinrtLinkTest, AReaderThatPausesThroughAFloodStillGetsEveryFrameAndEveryText) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    constexpr int kFrames = 5000;
    for (int i = 0; i < kFrames; ++i) {
      Bytes frame(180, static_cast<std::uint8_t>(i));
      frame[0] = static_cast<std::uint8_t>(i >> 8);
      emulator_->send_audio(std::move(frame));
      if (i % 1000 == 999) emulator_->send_text("MCU&BAT&" + std::to_string(i / 1000));
    }
    co_await runtime::sleep(10s);  // the whole flood arrives while nobody reads
    const auto got = co_await drain(connected->stream, 2 * kFrames);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kFrames + 5));
    int frame = 0;
    int text = 0;
    for (const auto& item : got) {
      if (item.uuid.to_string() == protocol::kAudioNotifyUuid) {
        EXPECT_EQ(item.value.size(), 180u);
        if (item.value.size() != 180u) break;
        EXPECT_EQ(item.value[0], static_cast<std::uint8_t>(frame >> 8)) << frame;
        EXPECT_EQ(item.value[1], static_cast<std::uint8_t>(frame)) << frame;
        ++frame;
      } else {
        EXPECT_EQ(std::string(item.value.begin(), item.value.end()),
                  "MCU&BAT&" + std::to_string(text));
        EXPECT_EQ(frame, 1000 * (text + 1)) << "the text keeps its place among the frames";
        ++text;
      }
    }
    EXPECT_EQ(frame, kFrames);
    EXPECT_EQ(text, 5);
    EXPECT_EQ(connected->stream.lost(), 0u);
  });
  EXPECT_EQ(mentions("lagged by"), 0u);
}

TEST_F(WinrtLinkTest, StreamsSeeOnlyWhatArrivesAfterTheyOpenAndBothSeeEverything) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto& link = *connected->transport;
    emulator_->send_text("MCU&USB&1");
    co_await runtime::sleep(100ms);
    auto late = link.notifications();
    auto early_items = co_await drain(connected->stream, 10);
    EXPECT_EQ(early_items.size(), 1u);
    auto nothing = co_await drain(late, 10);
    EXPECT_TRUE(nothing.empty());

    auto second = link.notifications();
    sim_.faults().add("value_read", Fault::failing({0x80004005, "unreadable"}));
    emulator_->send_text("MCU&LOST");  // its buffer cannot be read: no notification, no line
    emulator_->send_text("MCU&BAT&50");
    emulator_->send_audio(Bytes{});  // an empty value is a notification, not the end of the link
    for (auto* stream : {&connected->stream, &second}) {
      auto items = co_await drain(*stream, 10);
      EXPECT_EQ(items.size(), 2u);
      if (items.size() != 2u) continue;
      EXPECT_EQ(std::string(items[0].value.begin(), items[0].value.end()), "MCU&BAT&50");
      EXPECT_EQ(items[0].uuid.to_string(), protocol::kCommandNotifyUuid);
      EXPECT_TRUE(items[1].value.empty());
      EXPECT_FALSE(is_end_of_link(items[1]));
    }
  });
}

TEST_F(WinrtLinkTest, LinkEndReachesEveryOpenStreamAsTheMarker) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto second = connected->transport->notifications();
    emulator_->end_link(sim::LinkEnd::disconnected);
    for (auto* stream : {&connected->stream, &second}) {
      auto items = co_await drain(*stream, 10);
      EXPECT_EQ(items.size(), 1u);
      if (!items.empty()) {
        EXPECT_TRUE(is_end_of_link(items.front()));
      }
    }
  });
  EXPECT_EQ(mentions("[BLE][WinRT] device_connection_status_changed: BluetoothConnectionStatus(0)"),
            1u);
}

TEST_F(WinrtLinkTest, DisconnectReturnsAtOnceAndTheTeardownClosesTheLink) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto transport = std::move(connected->transport);
    const auto begun = runtime::now();
    transport->disconnect();
    EXPECT_EQ(runtime::now(), begun);
    co_await runtime::sleep(1s);
    EXPECT_FALSE(transport->status_changed_token.filled());
    EXPECT_FALSE(transport->cmd_notify_token.filled());
    EXPECT_FALSE(transport->audio_notify_token.filled());
    // Every sender is gone once the record is released: the first stream ends.
    transport.reset();
    auto end = co_await runtime::timeout(1s, connected->stream.next());
    EXPECT_TRUE(end && !*end);
  });
  EXPECT_FALSE(emulator_->link_open());
  EXPECT_EQ(mentions("[BLE][WinRT] winrt_dispose_complete: elapsed_ms=0"), 1u);
  EXPECT_EQ(mentions("[BLE][WinRT] drop: cleanup delegated/no-op"), 1u);
}

TEST_F(WinrtLinkTest, HungUnsubscribeDoesNotHoldUpDisconnect) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    sim_.faults().forever("write_cccd", Fault::hanging());
    const auto begun = runtime::now();
    auto link = BleTransport::winrt(connected->transport);
    const auto result = co_await link.disconnect();
    EXPECT_TRUE(result);
    EXPECT_EQ(runtime::now(), begun);
    co_await runtime::sleep(10s);
  });
  EXPECT_EQ(mentions("[BLE][WinRT] winrt_dispose_timeout after 5s; cleanup abandoned"), 1u);
  EXPECT_EQ(mentions("winrt_dispose_complete"), 0u);
  EXPECT_EQ(mentions("cmd notify unsubscribe failed"), 0u);
  // The Close calls after the hung step never ran.
  EXPECT_TRUE(sim_.link_open(std::string(kRecorderId)));
}

TEST_F(WinrtLinkTest, AudioSubscriptionSwitchesOnOnceAndOff) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto& link = *connected->transport;
    const auto off = co_await link.unsubscribe_audio();
    EXPECT_TRUE(off);
    EXPECT_FALSE(link.audio_notify_token.filled());
    emulator_->send_audio(Bytes{9});
    auto silent = co_await drain(connected->stream, 10);
    EXPECT_TRUE(silent.empty());

    const auto first = co_await link.subscribe_audio();
    const auto again = co_await link.subscribe_audio();
    EXPECT_TRUE(first && again);
    EXPECT_TRUE(link.audio_notify_token.filled());
    emulator_->send_audio(Bytes{7});
    auto once = co_await drain(connected->stream, 10);
    EXPECT_EQ(once.size(), 1u);  // one handler: each value once

    emulator_->end_link(sim::LinkEnd::unreachable);
    const auto gone = co_await link.unsubscribe_audio();
    EXPECT_TRUE(gone);
  });
  EXPECT_EQ(sim_.faults().calls("write_cccd"), 2u + 1u + 2u + 1u);
  EXPECT_EQ(mentions("[BLE][WinRT] audio unsubscribe failed (non-fatal): "), 1u);
}

TEST_F(WinrtLinkTest, ResubscribeStopsAtACommandFailureAndShrugsOffAnAudioOne) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto& link = *connected->transport;
    sim_.faults().add("write_cccd", Fault::with_status(GattStatus::success));
    sim_.faults().add("write_cccd", Fault::with_status(GattStatus::unreachable));
    const auto audio_failed = co_await link.resubscribe();
    EXPECT_TRUE(audio_failed);
    sim_.faults().add("write_cccd", Fault::with_status(GattStatus::unreachable));
    const auto command_failed = co_await link.resubscribe();
    EXPECT_EQ(
        command_failed.error(),
        QuorvelleError::connection("CMD_RESUBSCRIBE_SUBSCRIBE_FAILED: GattCommunicationStatus(1)"));
  });
  EXPECT_EQ(sim_.faults().calls("write_cccd"), 2u + 2u + 1u);
  EXPECT_EQ(mentions("[BLE][WinRT] audio resubscribe failed (non-fatal): connection error: "
                     "AUDIO_RESUBSCRIBE_SUBSCRIBE_FAILED: GattCommunicationStatus(1)"),
            1u);
}

}  // namespace
}  // namespace tavio::quorvelle::ble
