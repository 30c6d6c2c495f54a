// The notify task and the adapter-event task, each on a channel the test feeds, posting into an
// actor queue and a live audio stream the test reads.
#include "plugins/quorvelle/actor/connection_tasks.h"

#include <gtest/gtest.h>

#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/actor/live_audio_relay.h"
#include "plugins/quorvelle/actor/stream_processor.h"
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

  // What the actor queue holds, as short texts: "text:…", "ended", or the message's name.
  static std::vector<std::string> drain(ActorQueueReceiver& queue) {
    std::vector<std::string> out;
    while (auto message = queue.try_recv()) {
      if (auto* text = std::get_if<command::TransportNotification>(&message->value)) {
        out.push_back("text:" + text->text);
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
  // Every packet the stream's input holds, as texts.
  static std::vector<std::string> drain(runtime::mpsc::Receiver<AudioBytes>& input) {
    std::vector<std::string> out;
    while (auto bytes = input.try_recv()) out.emplace_back(bytes->begin(), bytes->end());
    return out;
  }
  // A live audio road with a running stream whose input the test reads.
  std::pair<std::shared_ptr<LiveAudioRelay>, runtime::mpsc::Receiver<AudioBytes>> streaming_path(
      std::size_t capacity = kStreamInputCapacity) {
    auto path = std::make_shared<LiveAudioRelay>(losses);
    auto [input_tx, input_rx] = runtime::mpsc::channel<AudioBytes>(capacity);
    path->attach(std::move(input_tx));
    return {std::move(path), std::move(input_rx)};
  }
  std::shared_ptr<std::atomic<std::uint64_t>> losses =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(TasksTest, NotificationsAreCleanedSortedAndTheEndReportedOnce) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(64);
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(64);
  auto [path, input] = streaming_path();
  auto task = rt.spawn(
      notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, kAudio, path));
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
  EXPECT_EQ(drain(queue_rx), (std::vector<std::string>{"text:MCU&BAT&80", "text:\tMCU&STA & x",
                                                       "text:MCU&\xEF\xBF\xBD", "ended"}));
  EXPECT_EQ(drain(input), std::vector<std::string>{"MCU&BAT&12"}) << "audio skips the actor";
  EXPECT_EQ(count("notify_task: transport-ended notification received"), 1u);
  EXPECT_EQ(count("notify_task: stream ended, sending TransportEnded"), 0u);
}

TEST_F(TasksTest, AStreamThatEndsIsReportedAsTheTransportsEnd) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(64);
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(4);
  auto [path, input] = streaming_path();
  auto task = rt.spawn(
      notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, std::nullopt, path));
  // Without an audio characteristic nothing matches audio.
  ASSERT_TRUE(link_tx.try_send(on(kAudio, "bytes")).has_value());
  { auto gone = std::move(link_tx); }
  settle();
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(drain(queue_rx), (std::vector<std::string>{"ended"}));
  EXPECT_TRUE(drain(input).empty());
  EXPECT_EQ(count("notify_task: stream ended, sending TransportEnded"), 1u);
}

// The device monitor judges the recorder by when its battery answer came off the link: the
// stamp is taken as the text arrives, while the actor's queue is full and nobody reads it, and
// only for a battery answer on the command characteristic.
TEST_F(TasksTest, ABatteryAnswerIsStampedAsItArrivesThoughTheActorCannotReadIt) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(1);
  ASSERT_TRUE(queue_tx.try_send(command::TransportEnded{}).has_value());  // the queue is full
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(8);
  auto [path, input] = streaming_path();
  BatteryReplyStamp replies;
  auto task = rt.spawn(notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd,
                                   kAudio, path, replies));
  const auto begun = rt.now();
  ASSERT_TRUE(link_tx.try_send(on(kAudio, "MCU&BAT&12")).has_value());
  ASSERT_TRUE(link_tx.try_send(on(kCmd, "MCU&STE&0")).has_value());
  rt.block_on(runtime::sleep(5s));
  EXPECT_EQ(replies.last_heard(), std::nullopt);
  ASSERT_TRUE(link_tx.try_send(on(kCmd, "MCU&BAT&55\r\n")).has_value());
  settle();
  EXPECT_EQ(replies.last_heard(), begun + 5s);
  rt.block_on(runtime::sleep(5s));
  EXPECT_EQ(replies.last_heard(), begun + 5s) << "a waiting text is not heard again";
  EXPECT_EQ(drain(queue_rx), std::vector<std::string>{"ended"}) << "the actor read nothing yet";
  task.abort();
}

// A long handler keeps the actor from reading while the recorder streams live audio and sends
// texts: every audio packet reaches the running stream at once, in order, whether the actor's
// queue is full or a text waits for room; every text is handed on in order once there is room,
// and the link's end comes after them.
TEST_F(TasksTest, ABusyActorHoldsBackNoLiveAudioAndLosesNoText) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(16);
  auto [path, input] = streaming_path(1000);
  auto task = rt.spawn(
      notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, kAudio, path));
  std::vector<std::string> sent_audio;
  for (int i = 0; i < 600; ++i) {
    const bool text = i % 3 == 0;
    if (!text) sent_audio.push_back("pkt" + std::to_string(i));
    ASSERT_TRUE(link_tx
                    .try_send(text ? on(kCmd, "MCU&BAT&" + std::to_string(i / 3))
                                   : on(kAudio, sent_audio.back()))
                    .has_value())
        << i;
    if (i % 8 == 7) settle();
  }
  settle();
  EXPECT_FALSE(task.is_finished());
  EXPECT_EQ(drain(input), sent_audio) << "the actor has not read a single message yet";
  EXPECT_EQ(losses->load(), 0u);
  ASSERT_TRUE(link_tx.try_send(ble::end_of_link_marker()).has_value());

  std::vector<std::string> texts;
  bool ended = false;
  for (int round = 0; round < 40 && !ended; ++round) {
    for (const auto& item : drain(queue_rx)) {
      EXPECT_FALSE(ended) << item << " after the end";
      if (item.starts_with("text:")) texts.push_back(item.substr(5));
      if (item == "ended") ended = true;
    }
    rt.block_on(runtime::sleep(50ms));
  }
  EXPECT_TRUE(ended);
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back("MCU&BAT&" + std::to_string(i));
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(count("notify_task: transport-ended notification received"), 1u);
  EXPECT_TRUE(task.is_finished());
}

// What the road still loses (a stream input that is full) is counted and said once per burst;
// packets while no stream runs are not wanted; packets while a stream is being started wait
// for its input.
TEST_F(TasksTest, TheLiveAudioRoadCountsWhatAFullStreamInputLoses) {
  auto [path, input] = streaming_path(2);
  for (const char* packet : {"a", "b", "c", "d", "e"}) path->push(AudioBytes(packet, packet + 1));
  EXPECT_EQ(losses->load(), 3u);
  EXPECT_EQ(drain(input), (std::vector<std::string>{"a", "b"}));
  path->push(AudioBytes{'f'});
  EXPECT_EQ(logs.messages_for("quorvelle::actor"),
            std::vector<std::string>{
                "[Quorvelle] stream processor input full: dropped 3 audio packet(s)"});
  path->detach();
  EXPECT_FALSE(path->streaming());
  path->push(AudioBytes{'g'});
  path->arm();
  path->push(AudioBytes{'h'});
  path->push(AudioBytes{'i'});
  auto [next_tx, next_rx] = runtime::mpsc::channel<AudioBytes>(8);
  path->attach(std::move(next_tx));
  path->push(AudioBytes{'j'});
  EXPECT_EQ(drain(next_rx), (std::vector<std::string>{"h", "i", "j"}));
  EXPECT_EQ(losses->load(), 3u);
}

// A text that finds the actor gone ends the task; audio never asks the actor, so it goes on.
TEST_F(TasksTest, AGoneActorEndsTheTask) {
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(4);
  auto [link_tx, link_rx] = runtime::mpsc::channel<ble::GattNotification>(4);
  auto [path, input] = streaming_path();
  auto task = rt.spawn(
      notify_task(ble::NotificationStream(std::move(link_rx)), queue_tx, kCmd, kAudio, path));
  { auto gone = std::move(queue_rx); }
  ASSERT_TRUE(link_tx.try_send(on(kAudio, "MCU&BAT&80")).has_value());
  settle();
  EXPECT_FALSE(task.is_finished());
  EXPECT_EQ(drain(input), std::vector<std::string>{"MCU&BAT&80"});
  ASSERT_TRUE(link_tx.try_send(on(kCmd, "MCU&BAT&80")).has_value());
  settle();
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(
      logs.messages_for("quorvelle::actor"),
      (std::vector<std::string>{"notify_task: started", "notify_task: cmd channel closed, exiting",
                                "notify_task: stream ended, sending TransportEnded"}));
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
  // The watch may already have ended and closed its events at the first: a second disconnect
  // either finds it gone or must not end it twice.
  (void)adapter->sender->try_send({K::device_disconnected, "C0:FF:EE:00:00:01"});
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
