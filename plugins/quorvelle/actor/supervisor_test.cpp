// The handle and the supervisor on virtual time, with stand-in actors whose behaviour each test
// chooses: answering, slow, silent, dying.
#include "plugins/quorvelle/actor/supervisor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using runtime::Duration;
using runtime::TimePoint;

// Replies to any message that carries a reply sender with `error`; answers Ping.
void answer(DeviceManagerCommand& message, const QuorvelleError& error) {
  std::visit(
      [&error](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, command::Ping>) {
          (void)m.reply.send(std::monostate{});
        } else if constexpr (requires { m.reply; }) {
          (void)m.reply.send(std::unexpected(error));
        }
      },
      message.value);
}

struct Instance {
  TimePoint spawned_at;
  bool ended = false;  // its task's frame is gone (aborted or returned)
  // What the supervisor gave it: where it shows life, and a sender of its own queue.
  ActorLiveness liveness = {};
  std::optional<ActorQueueSender> actor_tx = std::nullopt;
};

// Spawns the stand-in actor `body` for every instance the supervisor asks for.
class StandIns {
 public:
  using Body = std::function<awaitable<void>(ActorQueueReceiver queue, std::size_t index)>;

  explicit StandIns(Body body) : body_(std::move(body)) {}

  ActorEntry entry() {
    return [this](runtime::Runtime& rt, ActorQueueReceiver queue, ActorQueueSender actor_tx,
                  ActorContext context) {
      const std::size_t index = instances_->size();
      instances_->push_back({runtime::now(), false, context.liveness, std::move(actor_tx)});
      return rt.spawn(run(body_, instances_, std::move(queue), index));
    };
  }

  const std::vector<Instance>& instances() const { return *instances_; }

 private:
  // Shared with the instances' frames, which the runtime may destroy after the test's locals.
  using Instances = std::shared_ptr<std::vector<Instance>>;
  struct EndMark {
    Instances instances;
    std::size_t index;
    ~EndMark() { (*instances)[index].ended = true; }
  };
  static awaitable<void> run(Body& body, Instances instances, ActorQueueReceiver queue,
                             std::size_t index) {
    EndMark mark{std::move(instances), index};
    co_await body(std::move(queue), index);
  }
  Body body_;
  Instances instances_ = std::make_shared<std::vector<Instance>>();
};

// Answers every message at once with a not-built error, Ping with its empty reply.
awaitable<void> answering(ActorQueueReceiver queue) {
  for (;;) {
    auto message = co_await queue.recv();
    if (!message) co_return;
    answer(*message, QuorvelleError::not_implemented("stand-in"));
  }
}

awaitable<void> forever() {
  for (;;) co_await runtime::sleep(24h);
}

struct SupervisorTest : ::testing::Test {
  // What the stand-ins use lives here, before the run time: the run time may still resume them
  // after a test's own locals are gone.
  std::unique_ptr<StandIns> stand_ins_;
  std::vector<DeviceManagerCommand> kept;
  std::size_t pings = 0;
  bool handler_finished = false;
  bool late_reply_refused = false;
  testing::LogCapture logs{"trace"};
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};

  StandIns& stand_ins(StandIns::Body body) {
    stand_ins_ = std::make_unique<StandIns>(std::move(body));
    return *stand_ins_;
  }

  std::vector<std::string> verify_lines() const { return logs.messages_for("ble_verify"); }
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& m : verify_lines()) n += m.find(needle) != std::string::npos;
    return n;
  }
  DeviceManagerHandle spawn(StandIns& stand_ins) {
    auto [processor, processor_queue] = StreamProcessorHandle::channel(4);
    return DeviceManagerHandle::spawn_with_actor_for_test(rt, processor, stand_ins.entry());
  }
  // Lets virtual time run for `by` (at least: between two block_on calls it may move on).
  void wait(Duration by) { rt.block_on(runtime::sleep(by)); }
  // Runs `task` and measures it on the run time's own clock.
  template <typename T>
  std::pair<T, Duration> timed(awaitable<T> task) {
    return rt.block_on([task = std::move(task)]() mutable -> awaitable<std::pair<T, Duration>> {
      const auto start = runtime::now();
      auto value = co_await std::move(task);
      co_return std::make_pair(std::move(value), runtime::now() - start);
    });
  }
};

awaitable<std::expected<ConnectReply, QuorvelleError>> connect(const DeviceManagerHandle& handle) {
  co_return co_await handle.request_connect("D1", "123456");
}

TEST_F(SupervisorTest, ATimedRequestGivesUpAt90sFromEnqueueAndTheLateReplyIsDropped) {
  // Handles Connect on a task of its own that takes 91 s, so heartbeats go on meanwhile.
  auto& stand_ins = this->stand_ins([&](ActorQueueReceiver queue, std::size_t) -> awaitable<void> {
    for (;;) {
      auto message = co_await queue.recv();
      if (!message) co_return;
      if (auto* c = std::get_if<command::Connect>(&message->value)) {
        runtime::Runtime::current()->spawn_detached(
            [](Reply<ConnectReply> reply, bool& finished, bool& refused) -> awaitable<void> {
              co_await runtime::sleep(91s);
              finished = true;
              refused = !reply.send(ConnectReply{"D1", std::nullopt}).has_value();
            }(std::move(c->reply), handler_finished, late_reply_refused),
            "slow connect");
        continue;
      }
      answer(*message, QuorvelleError::not_implemented("stand-in"));
    }
  });
  auto handle = spawn(stand_ins);
  wait(5s);
  auto [result, took] = timed(connect(handle));
  EXPECT_EQ(took, 90s);
  EXPECT_EQ(result, std::unexpected(QuorvelleError::internal("DEVICE_MANAGER_ACTOR_UNRESPONSIVE")));
  EXPECT_EQ(count("[ipc_timeout] actor unresponsive for op=connect after 90s — actor task likely "
                  "wedged on a sync "
                  "syscall"),
            1u);
  wait(2s);
  EXPECT_TRUE(handler_finished);
  EXPECT_TRUE(late_reply_refused);
  EXPECT_EQ(stand_ins.instances().size(), 1u);
}

TEST_F(SupervisorTest, AnUntimedRequestWaitsAsLongAsTheActorNeeds) {
  auto& stand_ins = this->stand_ins([&](ActorQueueReceiver queue, std::size_t) -> awaitable<void> {
    for (;;) {
      auto message = co_await queue.recv();
      if (!message) co_return;
      if (auto* s = std::get_if<command::StartRecording>(&message->value)) {
        runtime::Runtime::current()->spawn_detached(
            [](Reply<void> reply) -> awaitable<void> {
              co_await runtime::sleep(300s);
              (void)reply.send({});
            }(std::move(s->reply)),
            "slow start");
        continue;
      }
      answer(*message, QuorvelleError::not_implemented("stand-in"));
    }
  });
  auto handle = spawn(stand_ins);
  auto [result, took] = timed(handle.request_start_recording("S1"));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(took, 300s);
  EXPECT_EQ(count("[ipc_timeout]"), 0u);
}

TEST_F(SupervisorTest, AnActorThatDiesWithTheRequestGivesClosedBeforeTheLimit) {
  auto& stand_ins =
      this->stand_ins([](ActorQueueReceiver queue, std::size_t index) -> awaitable<void> {
        if (index > 0) co_return co_await answering(std::move(queue));
        auto message = co_await queue.recv();  // takes the request, then fails
        throw std::runtime_error("boom");
      });
  auto handle = spawn(stand_ins);
  auto [result, took] = timed(connect(handle));
  EXPECT_EQ(result, std::unexpected(QuorvelleError::internal("DEVICE_MANAGER_ACTOR_CLOSED")));
  EXPECT_EQ(took, Duration::zero());
  // The supervisor notices at the next heartbeat (20 s after the spawn), reports the failure,
  // publishes the restart and starts a fresh instance after 2 s; later requests go there.
  wait(30s);
  EXPECT_EQ(count("[Quorvelle] actor_died: actor task PANICKED (task failed: boom) — respawning"),
            1u);
  ASSERT_EQ(stand_ins.instances().size(), 2u);
  EXPECT_EQ(stand_ins.instances()[1].spawned_at - stand_ins.instances()[0].spawned_at, 22s);
  const auto state = handle.snapshot();
  EXPECT_EQ(state.error_message, "QUORVELLE_SERVICE_RESTARTED");
  EXPECT_EQ(rt.block_on(connect(handle)),
            std::unexpected(QuorvelleError::not_implemented("stand-in")));
}

TEST_F(SupervisorTest, AnActorThatNeverAnswersIsReplacedAfterThreeMissesAndTheStateSaysRestarted) {
  // Takes every message and keeps the reply senders: heartbeats time out rather than drop.
  auto& stand_ins =
      this->stand_ins([&](ActorQueueReceiver queue, std::size_t index) -> awaitable<void> {
        if (index > 0) co_return co_await answering(std::move(queue));
        for (;;) {
          auto message = co_await queue.recv();
          if (!message) co_return;
          kept.push_back(std::move(*message));
        }
      });
  auto handle = spawn(stand_ins);
  auto watcher = handle.watch();
  wait(90s);
  std::vector<std::string> wedged;
  for (const auto& m : verify_lines()) {
    if (m.starts_with("[Quorvelle] actor_wedged:")) wedged.push_back(m);
  }
  EXPECT_EQ(wedged, (std::vector<std::string>{
                        "[Quorvelle] actor_wedged: heartbeat timed out after 20s (miss 1/3)",
                        "[Quorvelle] actor_wedged: heartbeat timed out after 20s (miss 2/3)",
                        "[Quorvelle] actor_wedged: heartbeat timed out after 20s (miss 3/3)",
                    }));
  EXPECT_EQ(count("[supervisor] actor_wedged_restart: aborting and respawning (count=1, budget=5)"),
            1u);
  EXPECT_EQ(count("[supervisor] respawning actor after 2s backoff"), 1u);
  ASSERT_EQ(stand_ins.instances().size(), 2u);
  EXPECT_TRUE(stand_ins.instances()[0].ended);
  // Heartbeats at 20, 40 and 60 s each wait 20 s: the third miss falls at 80 s, then 2 s back-off.
  EXPECT_EQ(stand_ins.instances()[1].spawned_at - stand_ins.instances()[0].spawned_at, 82s);
  EXPECT_TRUE(watcher.changed_now());
  const auto state = handle.snapshot();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_EQ(state.error_message, "QUORVELLE_SERVICE_RESTARTED");
}

TEST_F(SupervisorTest, MissedHeartbeatsThatRecoverResetTheCountAndDropsCountAsMisses) {
  // Per ping: drop its reply sender, keep it unanswered, or answer it.
  enum Way { drop, keep, reply };
  static constexpr Way ways[] = {drop, keep, reply, drop, keep, reply};
  auto& stand_ins = this->stand_ins([&](ActorQueueReceiver queue, std::size_t) -> awaitable<void> {
    for (;;) {
      auto message = co_await queue.recv();
      if (!message) co_return;
      const Way way = pings < std::size(ways) ? ways[pings] : reply;
      if (std::holds_alternative<command::Ping>(message->value)) ++pings;
      if (std::holds_alternative<command::Ping>(message->value) && way == drop) continue;
      if (std::holds_alternative<command::Ping>(message->value) && way == keep) {
        kept.push_back(std::move(*message));
        continue;
      }
      answer(*message, QuorvelleError::not_implemented("stand-in"));
    }
  });
  auto handle = spawn(stand_ins);
  wait(200s);
  EXPECT_EQ(count("[supervisor] heartbeat reply dropped (miss 1/3)"), 2u);
  EXPECT_EQ(count("[Quorvelle] actor_wedged: heartbeat timed out after 20s (miss 2/3)"), 2u);
  EXPECT_EQ(count("[supervisor] heartbeat recovered after 2 miss(es)"), 2u);
  EXPECT_EQ(count("miss 3/3"), 0u);
  EXPECT_EQ(count("actor_wedged_restart"), 0u);
  EXPECT_GE(count("[Quorvelle] heartbeat ok"), 3u);
  EXPECT_EQ(stand_ins.instances().size(), 1u);
}

TEST_F(SupervisorTest, AWedgedActorWithAFullQueueIsStillDetected) {
  auto& stand_ins =
      this->stand_ins([](ActorQueueReceiver queue, std::size_t index) -> awaitable<void> {
        if (index > 0) co_return co_await answering(std::move(queue));
        co_await forever();  // never reads its queue
      });
  auto handle = spawn(stand_ins);
  auto sender = rt.spawn([&handle]() -> awaitable<void> {
    for (int i = 0; i < 70; ++i) co_await handle.request_for_bulk_download(i % 2 == 0);
  });
  wait(100s);
  EXPECT_EQ(count("[Quorvelle] actor_wedged:"), 3u);
  EXPECT_EQ(count("[supervisor] actor_wedged_restart: aborting and respawning (count=1, budget=5)"),
            1u);
  ASSERT_EQ(stand_ins.instances().size(), 2u);
  EXPECT_TRUE(stand_ins.instances()[0].ended);
  // Three 20 s waits for room, then the 2 s back-off.
  EXPECT_EQ(stand_ins.instances()[1].spawned_at - stand_ins.instances()[0].spawned_at, 62s);
  EXPECT_TRUE(sender.is_finished());
}

TEST_F(SupervisorTest, FiveFailuresEndSupervisionForGood) {
  // Instances end at once, by returning or by throwing; both count.
  auto& stand_ins = this->stand_ins([](ActorQueueReceiver, std::size_t index) -> awaitable<void> {
    if (index % 2 == 1) throw std::runtime_error("boom");
    co_return;
  });
  auto handle = spawn(stand_ins);
  wait(300s);
  EXPECT_EQ(stand_ins.instances().size(), 5u);
  EXPECT_EQ(count("[supervisor] actor task ended cleanly (cmd_rx dropped) — respawning"), 3u);
  EXPECT_EQ(count("[Quorvelle] actor_died: actor task PANICKED (task failed: boom) — respawning"),
            2u);
  EXPECT_EQ(count("[supervisor] respawning actor after 2s backoff"), 4u);
  EXPECT_EQ(count("[supervisor] restart budget (5) exhausted, giving up — app restart required"),
            1u);
  EXPECT_EQ(count("[supervisor] loop exited"), 1u);
  const auto state = handle.snapshot();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_EQ(state.error_message, "QUORVELLE_SERVICE_PERMANENTLY_FAILED");
  // Every request now fails at once as closed, timed or not; a plain send just returns.
  auto closed = timed(connect(handle));
  EXPECT_EQ(closed.first, std::unexpected(actor_closed()));
  EXPECT_EQ(closed.second, Duration::zero());
  auto untimed = timed(handle.request_start_recording("S1"));
  EXPECT_EQ(untimed.first, std::unexpected(actor_closed()));
  EXPECT_EQ(untimed.second, Duration::zero());
  rt.block_on(handle.request_for_bulk_download(true));
  EXPECT_EQ(handle.snapshot(), state);
}

TEST_F(SupervisorTest, DroppingTheLastHandleStopsTheActorAndTheSupervisor) {
  auto& stand_ins = this->stand_ins([](ActorQueueReceiver queue, std::size_t) -> awaitable<void> {
    co_await answering(std::move(queue));
    co_await forever();  // only an abort ends it
  });
  {
    auto handle = spawn(stand_ins);
    auto clone = handle;
    wait(30s);
  }
  wait(1s);
  EXPECT_EQ(count("[supervisor] handle dropped, shutting down"), 1u);
  EXPECT_EQ(count("[supervisor] loop exited"), 1u);
  ASSERT_EQ(stand_ins.instances().size(), 1u);
  EXPECT_TRUE(stand_ins.instances()[0].ended);
}

// How the long handler of a stand-in behaves: it shows life every `step` (with a bounded wait
// of `step_limit` each time) until `shows_life_for`, and ends after `runs` (never: hung).
struct LongHandler {
  const char* name;
  Duration runs;
  Duration step;
  Duration step_limit;
  Duration shows_life_for;
  // Like the notify task during a download: the instance's own queue is filled up first.
  bool fills_queue;
  // Expected: the instance is replaced this long after its spawn (zero: it is kept).
  Duration replaced_after;
};

constexpr Duration kHung = Duration::max();

class LongHandlerTest : public SupervisorTest, public ::testing::WithParamInterface<LongHandler> {};

awaitable<void> run_long_handler(const LongHandler& how, const ActorLiveness& liveness) {
  const TimePoint start = runtime::now();
  const TimePoint end = how.runs == kHung ? TimePoint::max() : start + how.runs;
  while (runtime::now() < end) {
    const Duration left = end - runtime::now();
    if (how.step == Duration::zero() || runtime::now() - start >= how.shows_life_for) {
      co_await runtime::sleep(std::min<Duration>(24h, left));  // no life shown any more
      continue;
    }
    liveness.busy_for(how.step_limit);
    co_await runtime::sleep(std::min(how.step, left));
  }
}

TEST_P(LongHandlerTest, OnlyAnInstanceThatShowsNoLifeIsReplacedAndNoMessageIsLost) {
  const LongHandler how = GetParam();
  // What the instances took besides the long request, in order, and when.
  std::vector<std::pair<std::size_t, std::string>> taken;
  std::optional<TimePoint> handler_done;
  auto& stand_ins =
      this->stand_ins([&](ActorQueueReceiver queue, std::size_t index) -> awaitable<void> {
        const ActorLiveness liveness = stand_ins_->instances()[index].liveness;
        ActorQueueSender own = *stand_ins_->instances()[index].actor_tx;
        for (;;) {
          auto message = co_await queue.recv();
          if (!message) co_return;
          if (auto* sync = std::get_if<command::SyncFiles>(&message->value)) {
            auto reply = std::move(sync->reply);
            while (how.fills_queue && own.try_send(command::StopReconnection{}).has_value()) {
            }
            co_await run_long_handler(how, liveness);
            handler_done = runtime::now();
            (void)reply.send(SyncFilesReply{});
            continue;
          }
          if (auto* start = std::get_if<command::StartRecording>(&message->value)) {
            taken.emplace_back(index, start->session_id);
          } else if (std::holds_alternative<command::SetBulkSyncActive>(message->value)) {
            taken.emplace_back(index, "bulk");
          }
          answer(*message, QuorvelleError::not_implemented("stand-in"));
        }
      });
  auto handle = spawn(stand_ins);
  auto download =
      rt.spawn(handle.request_untimed<SyncFilesReply>([](auto reply) -> DeviceManagerCommand {
        return command::SyncFiles{
            {}, runtime::mpsc::channel<SyncProgressDto>(1).first, std::move(reply)};
      }));
  wait(30s);
  // Others ask meanwhile: requests and a plain send, back to back.
  std::vector<runtime::JoinHandle<std::expected<void, QuorvelleError>>> asked;
  asked.push_back(rt.spawn(handle.request_start_recording("S1")));
  auto bulk = rt.spawn(handle.request_for_bulk_download(true));
  asked.push_back(rt.spawn(handle.request_start_recording("S2")));
  asked.push_back(rt.spawn(handle.request_start_recording("S3")));
  wait(15min);

  const std::vector<std::pair<std::size_t, std::string>> in_order = {
      {0, "S1"}, {0, "bulk"}, {0, "S2"}, {0, "S3"}};
  if (how.replaced_after == Duration::zero()) {
    EXPECT_EQ(count("miss"), 0u);
    EXPECT_EQ(count("actor_wedged"), 0u);
    ASSERT_EQ(stand_ins.instances().size(), 1u);
    ASSERT_TRUE(handler_done.has_value());
    EXPECT_EQ(*handler_done - stand_ins.instances()[0].spawned_at, how.runs);
    EXPECT_TRUE(rt.block_on(download.join())->has_value());
    EXPECT_GE(count("[Quorvelle] heartbeat ok"), 1u) << "the heartbeat went through afterwards";
    EXPECT_EQ(taken, in_order) << "the others waited their turn behind the long handler";
  } else {
    EXPECT_FALSE(handler_done.has_value());
    EXPECT_EQ(count("(miss 3/3)"), 1u);
    EXPECT_EQ(count("miss 4/3"), 0u);
    EXPECT_EQ(
        count("[supervisor] actor_wedged_restart: aborting and respawning (count=1, budget=5)"),
        1u);
    ASSERT_EQ(stand_ins.instances().size(), 2u);
    EXPECT_TRUE(stand_ins.instances()[0].ended);
    EXPECT_EQ(stand_ins.instances()[1].spawned_at - stand_ins.instances()[0].spawned_at,
              how.replaced_after);
    // The long request was lost with its instance; every later one reached the next instance.
    EXPECT_EQ(rt.block_on(download.join())->error(), actor_closed());
    const std::vector<std::pair<std::size_t, std::string>> moved_on = {
        {1, "S1"}, {1, "bulk"}, {1, "S2"}, {1, "S3"}};
    EXPECT_EQ(taken, moved_on);
  }
  for (auto& request : asked) {
    EXPECT_EQ(rt.block_on(request.join())->error(), QuorvelleError::not_implemented("stand-in"));
  }
  EXPECT_TRUE(bulk.is_finished());
}

INSTANTIATE_TEST_SUITE_P(
    BusyOrHung, LongHandlerTest,
    ::testing::Values(
        // A download of ten minutes whose bytes keep coming, its queue full of audio packets.
        LongHandler{"ProgressingDownload", 10min, 4s, Duration::zero(), 10min, true, {}},
        // A scan of 85 s: one bounded wait, no queue traffic.
        LongHandler{"LongBoundedWait", 85s, 85s, 85s, 85s, false, {}},
        // Neither answers nor shows life: three heartbeats of 20 s from 20 s on, then 2 s.
        LongHandler{"Hung", kHung, Duration::zero(), Duration::zero(), Duration::zero(), true, 82s},
        // Five minutes of progress, then stuck: the misses only start once life stops.
        LongHandler{"StopsProgressing", kHung, 5s, Duration::zero(), 5min, true, 362s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SupervisorTest, ScanGenerationsCountUpAndAStopMarksTheLatest) {
  auto& stand_ins = this->stand_ins(
      [](ActorQueueReceiver queue, std::size_t) { return answering(std::move(queue)); });
  auto handle = spawn(stand_ins);
  auto clone = handle;
  EXPECT_EQ(handle.next_scan_generation(), 1u);
  EXPECT_EQ(clone.next_scan_generation(), 2u);
  EXPECT_EQ(handle.stopped_scan_generation(), 0u);
  EXPECT_EQ(clone.mark_latest_scan_stopped(), 2u);
  EXPECT_EQ(handle.stopped_scan_generation(), 2u);
}

}  // namespace
}  // namespace tavio::quorvelle
