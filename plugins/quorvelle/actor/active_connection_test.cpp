// What ending a live link takes down: by teardown (tasks, stream processor, audio sink, and the
// link itself when asked) and by merely letting the record go (the tasks only).
#include "plugins/quorvelle/actor/active_connection.h"

#include <gtest/gtest.h>

#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;

class TeardownTest : public ::testing::Test {
 protected:
  struct Live {
    std::optional<ActiveConnection> connection;
    std::shared_ptr<testing::recorder::RecorderEmulator> emulator;
    runtime::JoinHandle<void> notify;
    runtime::JoinHandle<void> adapter;
    std::optional<runtime::mpsc::Receiver<AudioBytes>> sink_end;
    std::shared_ptr<platform::ble::sim::SimBle> sim;
  };

  static boost::asio::awaitable<void> forever() { co_await runtime::sleep(24h); }

  Live open(bool adapter_task, bool sink) {
    Live live;
    live.sim = std::make_shared<platform::ble::sim::SimBle>();
    live.emulator = testing::recorder::RecorderEmulator::create(rt_, {});
    live.sim->add_peripheral(live.emulator);
    auto platform = live.sim->platform();
    auto link = rt_.block_on(ble::WinrtTransport::connect(*platform.gatt, "C0:FF:EE:00:00:01"));
    EXPECT_TRUE(link.has_value());
    live.notify = rt_.spawn(forever());
    live.connection.emplace(ble::BleTransport::winrt(link->transport), OwnedTask(live.notify));
    if (adapter_task) {
      live.adapter = rt_.spawn(forever());
      live.connection->adapter_events_task = OwnedTask(live.adapter);
    }
    if (sink) {
      auto [tx, rx] = runtime::mpsc::channel<AudioBytes>(4);
      live.connection->audio->attach(std::move(tx));
      live.sink_end.emplace(std::move(rx));
    }
    return live;
  }

  bool cancelled(const runtime::JoinHandle<void>& task) {
    if (!task.valid()) return true;
    auto joined = rt_.block_on(task.join());
    return !joined && joined.error().is_cancelled();
  }

  testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
};

TEST_F(TeardownTest, EveryTeardownStopsTheStreamProcessorAndClosesTheLinkOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool adapter_task, sink, disconnect, processor_alive;
  };
  for (const Case& c : {Case{"bare, kept open", false, false, false, true},
                        Case{"bare, closed", false, false, true, true},
                        Case{"everything, closed", true, true, true, true},
                        Case{"stream processor gone", true, true, false, false}}) {
    SCOPED_TRACE(c.name);
    Live live = open(c.adapter_task, c.sink);
    auto [processor, requests] = StreamProcessorHandle::channel(4);
    int stops = 0;
    std::optional<runtime::JoinHandle<void>> answering;
    if (c.processor_alive) {
      answering = rt_.spawn(
          [&stops, requests = std::move(requests)]() mutable -> boost::asio::awaitable<void> {
            while (auto request = co_await requests.recv()) {
              if (auto* stop = std::get_if<StreamProcessorCommand::Stop>(&request->value)) {
                ++stops;
                (void)stop->reply.send(std::expected<void, QuorvelleError>{});
              }
            }
          });
    } else {
      auto gone = std::move(requests);
    }
    auto connection = std::move(*live.connection);
    live.connection.reset();
    rt_.block_on(ActiveConnection::teardown(std::move(connection), processor, c.disconnect));
    EXPECT_TRUE(cancelled(live.notify));
    EXPECT_TRUE(cancelled(live.adapter));
    EXPECT_EQ(stops, c.processor_alive ? 1 : 0);
    if (live.sink_end) {
      auto end = rt_.block_on(live.sink_end->recv());
      EXPECT_TRUE(!end && end.error().is(runtime::ChannelError::Kind::closed));
    }
    rt_.block_on(runtime::sleep(6s));
    EXPECT_EQ(live.emulator->link_open(), !c.disconnect);
    if (answering) answering->abort();
  }
}

TEST_F(TeardownTest, LettingARecordGoAbortsItsTasksButLeavesTheLinkAndTheStream) {
  Live live = open(true, true);
  live.connection.reset();
  EXPECT_TRUE(cancelled(live.notify));
  EXPECT_TRUE(cancelled(live.adapter));
  auto end = rt_.block_on(live.sink_end->recv());
  EXPECT_TRUE(!end && end.error().is(runtime::ChannelError::Kind::closed));
  rt_.block_on(runtime::sleep(6s));
  EXPECT_TRUE(live.emulator->link_open());
}

}  // namespace
}  // namespace tavio::quorvelle
