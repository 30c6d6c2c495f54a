// The notify task and the adapter-event task, each on a channel the test feeds, posting into an
// actor queue the test reads.
#include "plugins/quorvelle/actor/connection_tasks.h"

#include <gtest/gtest.h>

#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using platform::ble::CentralEvent;

const ble::Uuid kCmd = *ble::Uuid::parse("001120a3-2233-4455-6677-889912345678");
const ble::Uuid kAudio = *ble::Uuid::parse("001120a1-2233-4455-6677-889912345678");

ble::GattNotification on(const ble::Uuid& uuid, std::string_view value) {
  return {uuid, ble::Uuid{}, ble::Bytes(value.begin(), value.end())};
}

struct TasksTest : ::testing::Test {
  testing::LogCapture logs{"trace"};
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};

  // What the actor queue holds, as short texts: "text:…", "audio:<n bytes>", "ended".
  static std::vector<std::string> drain(ActorQueueReceiver& queue) {
    std::vector<std::string> out;
    while (auto message = queue.try_recv()) {
      if (auto* text = std::get_if<command::TransportNotification>(&message->value)) {
        out.push_back("text:" + text->text);
      } else if (auto* audio = std::get_if<command::AudioPacket>(&message->value)) {
        out.push_back("audio:" + std::to_string(audio->bytes.size()));
      } else if (std::holds_alternative<command::TransportEnded>(message->value)) {
        out.push_back("ended");
      } else {
        out.push_back(message->name());
      }
    }
    return out;
  }
  std::size_t count(std::string_view line) const {
    const auto all = logs.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(line)));
  }
  void settle() { rt.block_on(runtime::sleep(1ms)); }
};

TEST_F(TasksTest, NotificationsAreCleanedSortedAndTheEndReportedOnce) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(64);
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(64);
  auto task =
      rt.spawn(notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, kAudio));
  const ble::Uuid zero{};
  for (auto item : std::vector<ble::GattNotification>{
           on(kCmd, std::string("MCU&BAT&80\r\n\0", 13)),
           on(kCmd, std::string("\r\n\0  ", 5)),
           on(kCmd, "\tMCU&STA & x "),
           on(kCmd, "MCU&\xFF"),
           on(kAudio, "MCU&BAT&12"),
           on(zero, "not the marker"),
           on(*ble::Uuid::parse("001120a2-2233-4455-6677-889912345678"), "other"),
           ble::end_of_link_marker(),
           on(kCmd, "after the end"),
       }) {
    ASSERT_TRUE(link_tx.try_send(std::move(item)).has_value());
  }
  settle();
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(drain(queue_rx),
            (std::vector<std::string>{"text:MCU&BAT&80", "text:\tMCU&STA & x",
                                      "text:MCU&\xEF\xBF\xBD", "audio:10", "ended"}));
  EXPECT_EQ(count("notify_task: transport-ended notification received"), 1u);
  EXPECT_EQ(count("notify_task: stream ended, sending TransportEnded"), 0u);
}

TEST_F(TasksTest, AStreamThatEndsIsReportedAsTheTransportsEnd) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(64);
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(4);
  auto task = rt.spawn(
      notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, std::nullopt));
  // Without an audio characteristic nothing matches audio.
  ASSERT_TRUE(link_tx.try_send(on(kAudio, "bytes")).has_value());
  { auto gone = std::move(link_tx); }
  settle();
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(drain(queue_rx), (std::vector<std::string>{"ended"}));
  EXPECT_EQ(count("notify_task: stream ended, sending TransportEnded"), 1u);
}

// A long handler keeps the actor from reading while a download's frames and the recorder's
// texts arrive: the task goes on reading the link (its small channel never fills), drops the
// audio the queue has no place for, and hands every text on in order once there is room; the
// link's end comes after them.
TEST_F(TasksTest, ABusyActorLosesNoTextAndTheLinkIsStillRead) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(16);
  auto task =
      rt.spawn(notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, kAudio));
  for (int i = 0; i < 600; ++i) {
    const bool text = i % 3 == 0;
    ASSERT_TRUE(
        link_tx
            .try_send(text ? on(kCmd, "MCU&BAT&" + std::to_string(i / 3)) : on(kAudio, "\x01\x02"))
            .has_value())
        << i;
    if (i % 8 == 7) settle();
  }
  settle();
  EXPECT_FALSE(task.is_finished());
  ASSERT_TRUE(link_tx.try_send(ble::end_of_link_marker()).has_value());

  std::vector<std::string> texts;
  std::size_t audio = 0;
  bool ended = false;
  for (int round = 0; round < 40 && !ended; ++round) {
    for (const auto& item : drain(queue_rx)) {
      EXPECT_FALSE(ended) << item << " after the end";
      if (item.starts_with("text:")) texts.push_back(item.substr(5));
      if (item.starts_with("audio:")) ++audio;
      if (item == "ended") ended = true;
    }
    rt.block_on(runtime::sleep(50ms));
  }
  EXPECT_TRUE(ended);
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back("MCU&BAT&" + std::to_string(i));
  EXPECT_EQ(texts, expected);
  // The queue took audio until it was full; the rest was stale.
  EXPECT_GE(audio, 1u);
  EXPECT_LT(audio, 400u);
  EXPECT_EQ(count("notify_task: transport-ended notification received"), 1u);
  EXPECT_TRUE(task.is_finished());
}

TEST_F(TasksTest, AGoneActorEndsTheTask) {
  for (const bool audio : {false, true}) {
    SCOPED_TRACE(audio);
    logs.clear();
    auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(4);
    auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(4);
    auto task =
        rt.spawn(notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, kAudio));
    { auto gone = std::move(queue_rx); }
    ASSERT_TRUE(link_tx.try_send(on(audio ? kAudio : kCmd, "MCU&BAT&80")).has_value());
    settle();
    EXPECT_TRUE(task.is_finished());
    EXPECT_EQ(logs.messages_for("quorvelle::actor"),
              (std::vector<std::string>{"notify_task: started",
                                        audio ? "notify_task: cmd channel closed (audio), exiting"
                                              : "notify_task: cmd channel closed, exiting",
                                        "notify_task: stream ended, sending TransportEnded"}));
  }
}

// An adapter whose events the test sends.
class ScriptedAdapter final : public platform::ble::Adapter {
 public:
  platform::ble::Async<runtime::mpsc::Receiver<CentralEvent>> events() override {
    if (refuse) co_return std::unexpected(platform::ble::PlatformError{1, "adapter gone"});
    auto [tx, rx] = runtime::mpsc::channel<CentralEvent>(16);
    sender.emplace(std::move(tx));
    co_return std::move(rx);
  }
  platform::ble::Async<void> start_scan() override {
    co_return platform::ble::PlatformResult<void>{};
  }
  platform::ble::Async<void> stop_scan() override {
    co_return platform::ble::PlatformResult<void>{};
  }
  platform::ble::Async<std::vector<std::shared_ptr<platform::ble::Peripheral>>> peripherals()
      override {
    co_return std::vector<std::shared_ptr<platform::ble::Peripheral>>{};
  }
  bool refuse = false;
  std::optional<runtime::mpsc::Sender<CentralEvent>> sender;
};

TEST_F(TasksTest, OnlyTheConnectedDevicesDisconnectEndsTheAdapterWatch) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(8);
  auto task = rt.spawn(adapter_events("C0:FF:EE:00:00:01", adapter, queue_tx));
  settle();
  ASSERT_TRUE(adapter->sender.has_value());
  using K = CentralEvent::Kind;
  for (auto event :
       {CentralEvent{K::device_disconnected, "C0:FF:EE:00:00:02"},
        CentralEvent{K::device_disconnected, "c0:ff:ee:00:00:01"},
        CentralEvent{K::device_updated, "C0:FF:EE:00:00:01"}, CentralEvent{K::powered_off, ""}}) {
    ASSERT_TRUE(adapter->sender->try_send(event).has_value());
  }
  settle();
  EXPECT_FALSE(task.is_finished());
  EXPECT_TRUE(drain(queue_rx).empty());
  ASSERT_TRUE(adapter->sender->try_send({K::device_disconnected, "C0:FF:EE:00:00:01"}).has_value());
  ASSERT_TRUE(adapter->sender->try_send({K::device_disconnected, "C0:FF:EE:00:00:01"}).has_value());
  settle();
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(drain(queue_rx), (std::vector<std::string>{"ended"}));
  EXPECT_EQ(logs.messages_for("quorvelle::actor"),
            (std::vector<std::string>{
                "[Quorvelle] adapter_events: listening for DeviceDisconnected "
                "(device_id=C0:FF:EE:00:00:01)",
                "[Quorvelle] adapter_events: DeviceDisconnected received for C0:FF:EE:00:00:01",
                "[Quorvelle] adapter_events: task exited"}));
}

TEST_F(TasksTest, AnAdapterThatRefusesItsEventsEndsTheWatchAtOnce) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  adapter->refuse = true;
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(8);
  auto task = rt.spawn(adapter_events("C0:FF:EE:00:00:01", adapter, queue_tx));
  settle();
  EXPECT_TRUE(task.is_finished());
  EXPECT_TRUE(drain(queue_rx).empty());
  EXPECT_EQ(
      logs.messages_for("quorvelle::actor"),
      (std::vector<std::string>{"[Quorvelle] adapter_events: failed to subscribe: adapter gone"}));
}

}  // namespace
}  // namespace tavio::quorvelle
