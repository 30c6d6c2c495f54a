// Seeded runs of the device manager's own handlers, through its queue on virtual time, against a
// recorder emulator that answers late or not at all, reports what nobody asked, and loses its
// link, beside starts, stops, downloads and bulk requests. After every step, what the program
// did is held against what the recorder did: the emulator logs each recording's frames by
// number, and a stand-in stream processor keeps every stream's frames.
//
// Limits: one session at a time, as the online session runs them; no pause and no button
// pressed on the recorder. A session whose link dropped while it ran is interrupted (its copy is
// kept whatever the stop says), so its frames and name are not held to one link's rules. The
// recorder's answers keep the order of the commands, as a recorder working one command at a time
// over a link that delivers in order does: a late answer holds back every later answer and
// report of the link. Answers left out and reports nobody asked for stay. The emulator acts on a
// command when it is written, so live audio of a new recording may come before an older
// command's late answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/actor/stream_processor.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using testing::recorder::Bytes;
using testing::recorder::CommandRule;
using testing::recorder::LiveRecording;

constexpr std::size_t kFrameBytes = 4;
// More frames than a run sends: a frame's number names it once.
constexpr std::uint32_t kLiveFrames = 1u << 16;
constexpr auto kStopWait = 3s;
constexpr std::chrono::milliseconds kLongestDelay = 12s;
// 2026-12-17T09:00:00.250Z: the recorder names its recordings by the clock the app set.
const runtime::WallTimePoint kRunWallStart{std::chrono::milliseconds(1'797'498'000'250)};

Bytes numbered_frames() {
  Bytes audio(kLiveFrames * kFrameBytes);
  for (std::uint32_t i = 0; i < kLiveFrames; ++i) {
    for (std::size_t b = 0; b < kFrameBytes; ++b) {
      audio[i * kFrameBytes + b] = static_cast<std::uint8_t>(i >> (8 * b));
    }
  }
  return audio;
}

std::uint64_t frame_number(const AudioBytes& bytes) {
  std::uint64_t n = 0;
  for (std::size_t b = 0; b < std::min(bytes.size(), kFrameBytes); ++b) {
    n |= std::uint64_t{bytes[b]} << (8 * b);
  }
  return n;
}

// Stands in for the stream processor: each stream's input is read as it comes, and kept under
// the session whose start opened it (none for a stream opened by anything else).
class StreamTap {
 public:
  struct Stream {
    std::optional<std::string> session;
    std::vector<std::uint64_t> frames;
  };

  explicit StreamTap(runtime::Runtime& rt) : shared_(std::make_shared<Shared>()) {
    auto [handle, queue] = StreamProcessorHandle::channel(8);
    handle_.emplace(handle);
    rt.spawn_detached(serve(shared_, std::move(queue)), "stream-tap");
  }
  const StreamProcessorHandle& handle() const { return *handle_; }
  void opening_for(std::optional<std::string> session) {
    std::lock_guard lock(shared_->mu);
    shared_->opening_for = std::move(session);
  }
  std::vector<Stream> streams() const {
    std::lock_guard lock(shared_->mu);
    return shared_->streams;
  }

 private:
  struct Shared {
    mutable std::mutex mu;
    std::optional<std::string> opening_for;
    std::vector<Stream> streams;
  };
  static boost::asio::awaitable<void> drain(std::shared_ptr<Shared> shared, std::size_t index,
                                            runtime::mpsc::Receiver<AudioBytes> input) {
    while (auto bytes = co_await input.recv()) {
      std::lock_guard lock(shared->mu);
      shared->streams[index].frames.push_back(frame_number(*bytes));
    }
  }
  static boost::asio::awaitable<void> serve(std::shared_ptr<Shared> shared,
                                            StreamProcessorHandle::Queue queue) {
    while (auto request = co_await queue.recv()) {
      if (auto* start = std::get_if<StreamProcessorCommand::Start>(&request->value)) {
        auto input = make_stream_input();
        std::size_t index = 0;
        {
          std::lock_guard lock(shared->mu);
          index = shared->streams.size();
          shared->streams.push_back({shared->opening_for, {}});
        }
        runtime::Runtime::current()->spawn_detached(drain(shared, index, std::move(input.receiver)),
                                                    "stream-tap-drain");
        (void)start->reply.send(std::move(input.sender));
      } else {
        std::visit(
            [](auto& other) {
              if constexpr (!std::is_same_v<std::decay_t<decltype(other)>,
                                            StreamProcessorCommand::Start>) {
                (void)other.reply.send(std::expected<void, QuorvelleError>{});
              }
            },
            request->value);
      }
    }
  }

  std::shared_ptr<Shared> shared_;
  std::optional<StreamProcessorHandle> handle_;
};

// The live audio a stop counts lost with no stream open.
std::uint64_t reported_loss(const command::StoppedRecording& stopped) {
  return stopped.lost_without_stream;
}

struct Session {
  std::string id;
  bool stopped = false;
  bool interrupted = false;
  // The stream processor's losses when it started.
  std::uint64_t losses_before = 0;
  // The recorder's names the published state gave this session.
  std::set<std::string> names_seen;
};

class SeededRun : public ActorLinkFixture {
 public:
  explicit SeededRun(unsigned seed)
      : ActorLinkFixture({.worker_threads = 1, .virtual_time = true, .wall_start = kRunWallStart}),
        random_(seed) {}
  void TestBody() override {}

  void play(int steps) {
    tap_.emplace(rt_);
    testing::recorder::RecorderDescription description;
    description.live_audio = numbered_frames();
    description.frame_bytes = kFrameBytes;
    description.live_frame_interval_ms = 20;
    description.live_recordings = testing::recorder::kLiveAsFiles;
    description.files.push_back({"20240105", "OLD0001.mp3", Bytes(64, 0x11)});
    start(std::move(description), nullptr, tap_->handle());
    loop_.emplace(rt_.spawn(manager_->run(std::move(*queue_))));
    reconnect(false);
    for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) {
      step();
      check();
    }
    loop_->abort();
  }

  std::string story() const { return story_.str(); }

 private:
  template <typename T, typename Make>
  std::expected<T, QuorvelleError> ask(Make make) {
    return rt_.block_on([&]() -> boost::asio::awaitable<std::expected<T, QuorvelleError>> {
      auto [reply_tx, reply_rx] = runtime::oneshot::channel<std::expected<T, QuorvelleError>>();
      auto sender = *queue_tx_;
      if (!co_await sender.send(make(std::move(reply_tx)))) {
        co_return std::unexpected(QuorvelleError::internal("QUEUE_CLOSED"));
      }
      auto reply = co_await reply_rx.recv();
      if (!reply) co_return std::unexpected(QuorvelleError::internal("NO_REPLY"));
      co_return std::move(*reply);
    });
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // A fault for the next write of `command`: a late answer, none at all, or the recorder's own.
  void fault(const std::string& command) {
    static constexpr std::array<std::chrono::milliseconds, 7> kDelays{
        300ms, 1500ms, 2500ms, 4s, 6s, 9s, kLongestDelay};
    const int roll = pick(10);
    if (roll < 3) {
      const auto delay = kDelays[static_cast<std::size_t>(pick(kDelays.size()))];
      emulator_->on_command(CommandRule::when(command).after(delay).only(1));
      story_ << " [" << command << " +" << delay.count() << "ms]";
    } else if (roll < 4) {
      emulator_->on_command(CommandRule::when(command).silent().only(1));
      story_ << " [" << command << " ignored]";
    }
  }

  void step() {
    const int roll = pick(20);
    if (just_connected_ && roll < 10) {
      just_connected_ = false;
      download(roll % 2 == 0);
      return;
    }
    just_connected_ = false;
    if (roll < 6) {
      // The online session starts only once the last one has stopped.
      if (current_ && !current_->stopped) {
        stop_session();
      } else {
        start_session();
      }
    } else if (roll < 11) {
      stop_session();
    } else if (roll < 13) {
      download(roll == 11);
    } else if (roll < 15) {
      // The recorder contradicts itself: a stop report while it goes on recording.
      story_ << "\nstray MCU&STO";
      emulator_->send_text("MCU&STO");
      stray_at_ = now();
    } else if (roll < 16) {
      story_ << "\nstray MCU&STE&0";
      emulator_->send_text("MCU&STE&0");
      stray_at_ = now();
    } else if (roll < 17) {
      reconnect(true);
    }
    note_writes();
    static constexpr std::array<std::chrono::milliseconds, 6> kGaps{0ms, 100ms, 500ms, 1s, 3s, 8s};
    const auto gap = kGaps[static_cast<std::size_t>(pick(kGaps.size()))];
    story_ << "\n  wait " << gap.count() << "ms";
    rt_.block_on(runtime::sleep(gap));
    note_writes();
  }

  // The recorder's commands since the last note, for the story of a failing seed.
  void note_writes() {
    const auto all = emulator_->commands();
    std::string written;
    for (std::size_t i = commands_noted_; i < all.size(); ++i) {
      if (!all[i].starts_with("APP&SK&")) written += " " + all[i];
    }
    commands_noted_ = all.size();
    if (!written.empty()) story_ << "  {wrote" << written << "}";
  }

  void start_session() {
    Session session;
    session.id = "S" + std::to_string(++sessions_made_);
    session.losses_before = tap_->handle().input_losses()->load();
    story_ << "\nstart " << session.id;
    fault("APP&STA");
    fault("APP&STO");
    fault("APP&STE");
    const auto known = emulator_->live_recordings().size();
    tap_->opening_for(session.id);
    auto started = ask<void>([&](auto reply) {
      return command::StartRecording{session.id, std::move(reply)};
    });
    tap_->opening_for(std::nullopt);
    story_ << (started ? " → ok" : " → " + started.error().error_code());
    const auto log = emulator_->live_recordings();
    for (std::size_t i = known; i < log.size(); ++i) {
      owner_[log[i].name] = session.id;
      story_ << " (recorder began " << log[i].name << ")";
    }
    current_ = session;
    started_ok_ = started.has_value();
  }

  void stop_session() {
    story_ << "\nstop" << (current_ && !current_->stopped ? " " + current_->id : "");
    fault("APP&STO");
    fault("APP&STE");
    auto stopped = ask<command::StoppedRecording>([&](auto reply) {
      return command::StopRecording{std::move(reply), kStopWait};
    });
    ASSERT_TRUE(stopped.has_value()) << story();
    story_ << " → " << stopped->session_id << (stopped->confirmed ? " confirmed" : " unconfirmed")
           << " name " << stopped->file_name.value_or("-") << " lost " << reported_loss(*stopped);
    if (!current_ || current_->stopped) return;
    Session& session = *current_;
    session.stopped = true;
    started_ok_ = false;
    if (stopped->file_name) {
      EXPECT_EQ(owner_of(*stopped->file_name), stopped->session_id)
          << "the stop names a recording of another session\n"
          << story();
    }
    check_copy(session, *stopped);
  }

  // What the online session does with the stop's answer: the copy goes only when the recorder
  // confirmed this session's stop and nothing of it was lost; then the copy must hold nothing
  // the session lacks.
  void check_copy(const Session& session, const command::StoppedRecording& stopped) {
    const std::uint64_t path_lost = tap_->handle().input_losses()->load() - session.losses_before;
    // The session adds the stop's losses and takes its name only when the stop names this
    // session; a name the state gave it while it ran is its own either way.
    const bool own = stopped.session_id == session.id;
    std::optional<std::string> name = own ? stopped.file_name : std::nullopt;
    if (!name && session.names_seen.size() == 1) name = *session.names_seen.begin();
    const bool deletes = stopped.confirmed && (!own || reported_loss(stopped) == 0) &&
                         path_lost == 0 && !session.interrupted && name.has_value();
    if (!deletes) return;
    story_ << " (copy " << *name << " deleted)";
    const auto log = emulator_->live_recordings();
    const auto recording = std::find_if(log.begin(), log.end(),
                                        [&](const LiveRecording& r) { return r.name == *name; });
    ASSERT_NE(recording, log.end()) << "deleted a name the recorder never gave\n" << story();
    EXPECT_EQ(owner_of(*name), session.id) << "deleted another session's recording\n" << story();
    EXPECT_TRUE(recording->ended) << "deleted the copy of a recording still going on\n" << story();
    std::set<std::uint64_t> streamed;
    for (const auto& stream : tap_->streams()) {
      if (stream.session == session.id) streamed.insert(stream.frames.begin(), stream.frames.end());
    }
    std::size_t missing = recording->frames_off_link;
    for (auto frame : recording->frames_on_link) missing += streamed.contains(frame) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "deleted a copy holding " << missing << " frame(s) of "
                           << recording->frames_on_link.size() + recording->frames_off_link
                           << " the session never had\n"
                           << story();
  }

  void download(bool files) {
    story_ << (files ? "\nsync_files" : "\nbulk link");
    fault("APP&STE");
    bool served = false;
    if (files) {
      auto [progress, progress_rx] = runtime::mpsc::channel<SyncProgressDto>(64);
      auto synced = ask<SyncFilesReply>([&](auto reply) {
        return command::SyncFiles{{PendingRecording{64, "OLD0001.mp3", "20240105"}},
                                  std::move(progress),
                                  std::move(reply)};
      });
      served = synced && (!synced->failure || !synced->local_paths.empty());
      story_ << (synced ? (synced->failure ? " → " + synced->failure->error_code() : " → served")
                        : " → " + synced.error().error_code());
    } else {
      auto link = ask<std::shared_ptr<SyncManager>>([&](auto reply) {
        command::GetSyncManager message{std::move(reply)};
        message.for_download = true;
        return message;
      });
      served = link.has_value();
      story_ << (link ? " → served" : " → " + link.error().error_code());
    }
    EXPECT_FALSE(served && emulator_->state().state != 0)
        << "a download was served while the recorder records\n"
        << story();
  }

  void reconnect(bool drop) {
    if (drop) {
      story_ << "\nlink dropped";
      emulator_->end_link(platform::ble::sim::LinkEnd::disconnected);
      if (current_ && !current_->stopped) {
        current_->interrupted = true;
        interrupted_.insert(current_->id);
      }
      rt_.block_on(runtime::sleep(500ms));
    }
    story_ << "\nconnect";
    fault("APP&STE");
    auto connected = ask<ConnectReply>([&](auto reply) {
      return command::Connect{std::string(kRecorderId), fallback_code(), std::move(reply)};
    });
    story_ << (connected ? " → ok" : " → " + connected.error().error_code());
    ASSERT_TRUE(connected || drop) << story();
    just_connected_ = true;
  }

  runtime::TimePoint now() {
    return rt_.block_on(
        []() -> boost::asio::awaitable<runtime::TimePoint> { co_return runtime::now(); });
  }
  // A stray stop report ends the stream whenever it comes: the state may then say idle.
  bool stray_may_follow() { return stray_at_ && now() - *stray_at_ < kLongestDelay + kStopWait; }

  std::string owner_of(const std::string& name) const {
    const auto found = owner_.find(name);
    return found == owner_.end() ? "(no session's)" : found->second;
  }

  // After every step.
  void check() {
    if (::testing::Test::HasFailure()) return;
    const DeviceState state = watcher_->snapshot();
    const auto log = emulator_->live_recordings();
    const bool recording_now = emulator_->state().state != 0;
    // Every recording's name is in the session whose start it answered.
    if (state.session_id && state.recording_file_name) {
      const std::string owner = owner_of(*state.recording_file_name);
      if (!interrupted_.contains(owner)) {
        EXPECT_EQ(*state.session_id, owner)
            << "the published state files " << *state.recording_file_name
            << " under another session\n"
            << story();
      }
      if (current_ && *state.session_id == current_->id) {
        current_->names_seen.insert(*state.recording_file_name);
      }
    }
    // No answer undoes the start the recorder confirmed last: while it still records that
    // session's recording, the state says so.
    if (current_ && !current_->stopped && !current_->interrupted && started_ok_ &&
        !stray_may_follow() && recording_now && !log.empty() && !log.back().ended &&
        owner_of(log.back().name) == current_->id) {
      EXPECT_NE(state.recording_state, DeviceRecordingState::Idle)
          << "the recorder records " << log.back().name << " but the state says idle\n"
          << story();
      EXPECT_EQ(state.session_id, current_->id) << "the state names another session (file "
                                                << state.recording_file_name.value_or("-") << ")\n"
                                                << story();
    }
    // Every frame is in one stream at most, and only in its own session's.
    std::map<std::uint64_t, std::string> frame_owner;
    for (const auto& recording : log) {
      for (auto frame : recording.frames_on_link) frame_owner[frame] = owner_of(recording.name);
    }
    std::set<std::uint64_t> seen;
    for (const auto& stream : tap_->streams()) {
      for (auto frame : stream.frames) {
        ASSERT_TRUE(seen.insert(frame).second) << "frame " << frame << " streamed twice\n"
                                               << story();
        const auto owner = frame_owner.find(frame);
        if (!stream.session || owner == frame_owner.end()) continue;
        if (interrupted_.contains(owner->second)) continue;
        ASSERT_EQ(*stream.session, owner->second)
            << "frame " << frame << " went into another session's stream\n"
            << story();
      }
    }
  }

  std::mt19937 random_;
  std::ostringstream story_;
  std::optional<StreamTap> tap_;
  std::optional<runtime::JoinHandle<void>> loop_;
  std::optional<Session> current_;
  int sessions_made_ = 0;
  std::size_t commands_noted_ = 0;
  bool started_ok_ = false;
  // A stray report may reach the link behind a late answer, long after it was sent.
  std::optional<runtime::TimePoint> stray_at_;
  bool just_connected_ = false;
  std::set<std::string> interrupted_;
  // The session each recording's start belonged to, by the recorder's name for it.
  std::map<std::string, std::string> owner_;
};

// A replayed seed: --gtest_random_seed=N runs seed N alone. TAVIO_INTERLEAVING_RUNS=n runs n
// seeds instead of the default few.
TEST(DeviceManagerInterleavings, EveryFrameNameAndCopyFollowsWhatTheRecorderDid) {
  const int flag = GTEST_FLAG_GET(random_seed);
  unsigned first = 1;
  unsigned runs = 12;
  if (const char* env = std::getenv("TAVIO_INTERLEAVING_RUNS")) runs = std::stoul(env);
  if (flag > 0) {
    first = static_cast<unsigned>(flag);
    runs = 1;
  }
  for (unsigned seed = first; seed < first + runs; ++seed) {
    SeededRun run(seed);
    run.play(14);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << seed << ": reproduce with --gtest_random_seed=" << seed;
      return;
    }
  }
}

}  // namespace
}  // namespace tavio::quorvelle
