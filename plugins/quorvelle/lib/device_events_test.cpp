// The plugin's forwarders to UI events on virtual time: the state forwarder's first event and
// one event per burst, the stream forwarder going on after falling behind, and the discovery
// forwarder's payloads.
#include "plugins/quorvelle/lib/device_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Emitted {
  std::string name;
  json payload;
};

boost::asio::awaitable<void> publish_burst(SharedDeviceState state, DeviceState own) {
  DeviceState next = own;
  next.connection_state = {ConnectionKind::Scanning};
  state.update(own, next);
  next.connection_state = {ConnectionKind::Connecting};
  next.device_id = "D1";
  state.update(own, next);
  next.connection_state = {ConnectionKind::Connected};
  next.device_name = "QV-01";
  next.firmware_version = "2.4.1";
  state.update(own, next);
  co_return;
}

class DeviceEventsTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  ::tavio::testing::LogCapture logs;
  std::shared_ptr<std::vector<Emitted>> events = std::make_shared<std::vector<Emitted>>();

  UiEmit emitter() {
    return [events = events](std::string_view name, json payload) {
      events->push_back({std::string(name), std::move(payload)});
    };
  }
  void settle() { rt.block_on(runtime::sleep(10ms)); }
};

TEST_F(DeviceEventsTest, StateChangedGoesOutAtOnceAndThenOncePerBurstWithTheLatestState) {
  auto [state, watcher] = SharedDeviceState::channel();
  DeviceState own = state.current();
  auto forwarder = rt.spawn(emit_state_changed(std::move(watcher), emitter()));
  settle();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].name, "quorvelle:state_changed");
  EXPECT_EQ((*events)[0].payload, json::parse(R"({"type":"disconnected"})"));

  // Three changes in one turn of the run time's only thread, before the forwarder runs again:
  // one event, with the last of them.
  rt.block_on(publish_burst(state, own));
  settle();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].payload["type"], "connected");
  EXPECT_EQ((*events)[1].payload["firmwareVersion"], "2.4.1");

  // The device manager ends: so does the forwarder, without another event.
  { auto gone = std::move(state); }
  settle();
  EXPECT_TRUE(forwarder.is_finished());
  EXPECT_EQ(events->size(), 2u);
}

TEST_F(DeviceEventsTest, AStreamForwarderThatFellBehindSaysHowManyItMissedAndGoesOn) {
  auto [tx, rx] = runtime::broadcast::channel<StreamEvent>(kStreamEventCapacity);
  // 300 events before the forwarder takes its first: the oldest 44 are gone.
  for (std::uint64_t i = 1; i <= 300; ++i) {
    StreamStateDto uploading;
    uploading.kind = StreamStateDto::Kind::uploading;
    uploading.bytes_uploaded = i * 100;
    uploading.chunks_uploaded = i;
    (void)tx.send(uploading);
  }
  auto forwarder = rt.spawn(forward_stream_events(std::move(rx), emitter()));
  settle();
  EXPECT_TRUE(logs.contains("[Quorvelle] stream event forwarder lagged, 44 events missed"));
  ASSERT_EQ(events->size(), 256u);
  EXPECT_EQ(events->front().payload["chunksUploaded"], 45);

  (void)tx.send(StreamErrorDto{"S1", std::nullopt, "UPLOAD_FAILED", "gone", true});
  StreamStateDto paused;
  paused.kind = StreamStateDto::Kind::paused;
  (void)tx.send(paused);
  settle();
  ASSERT_EQ(events->size(), 258u);
  EXPECT_EQ((*events)[256].name, "quorvelle:stream_error");
  EXPECT_EQ((*events)[256].payload["code"], "UPLOAD_FAILED");
  EXPECT_EQ((*events)[256].payload["recordingId"], nullptr);
  EXPECT_EQ((*events)[257].name, "quorvelle:stream_state");
  EXPECT_EQ((*events)[257].payload["type"], "paused");

  { auto closed = std::move(tx); }
  settle();
  EXPECT_TRUE(forwarder.is_finished());
}

TEST_F(DeviceEventsTest, AFoundDeviceReachesTheUiWhateverBytesItsNameHolds) {
  auto [tx, rx] = runtime::mpsc::unbounded_channel<DiscoveredDevice>();
  auto forwarder = rt.spawn(emit_device_discovered(std::move(rx), emitter()));
  // A name is whatever bytes the device advertises.
  ASSERT_TRUE(tx.try_send(DiscoveredDevice{"AA:01", std::string("QV-\xff" "01"), -60}).has_value());
  ASSERT_TRUE(tx.try_send(DiscoveredDevice{"AA:02", std::nullopt, std::nullopt}).has_value());
  settle();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].name, "quorvelle:device_discovered");
  EXPECT_EQ((*events)[0].payload,
            json({{"id", "AA:01"}, {"name", "QV-\xef\xbf\xbd" "01"}, {"rssi", -60}}));
  EXPECT_EQ((*events)[1].payload, json({{"id", "AA:02"}, {"name", nullptr}, {"rssi", nullptr}}));
  { auto closed = std::move(tx); }
  settle();
  EXPECT_TRUE(forwarder.is_finished());
}

}  // namespace
}  // namespace tavio::quorvelle
