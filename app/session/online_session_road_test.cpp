// The online session end to end inside one process, on virtual time: the recorder emulator
// streams live audio over the simulated Bluetooth LE link to the real device manager and stream
// processor, the relay cuts it into chunks, the fake cloud API takes them over TLS, and the sync
// store is a real SQLite file. Start, chunks, stop with the recorder clean-up; the 401 and token
// refresh; what keeps the recording on the recorder; the interrupted stop; no device plugin.

// First: the device plugin's headers name `quorvelle::` from inside tavio::app.
#include "app/session/online_session_links.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/db.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/session/audio_relay.h"
#include "app/session/online_session_start.h"
#include "app/session/session_audio_dir.h"
#include "app/session/session_test_support.h"
#include "base/redacted_file_name.h"
#include "platform/ble/sim/sim_ble.h"
#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/quorvelle/actor/stream_processor.h"
#include "plugins/quorvelle/commands/stand_in_actor_for_test.h"
#include "runtime/mpsc.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

using boost::asio::awaitable;
using tavio::testing::FakeCloudApi;
using tavio::testing::ScriptedResponse;
using tavio::testing::recorder::RecorderDescription;
using testing_support::RecordedEvents;
using testing_support::state_reaches;
namespace qv = ::tavio::quorvelle;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kRecorderName = "Quorvelle-0001";
constexpr const char* kCode = "ROADTESTCODE0001";
constexpr const char* kTranscribe =
    "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1:transcribe";
constexpr const char* kFinish =
    "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1:finish";
constexpr const char* kBackup = "/api/v2/ml-velmar/sessions/s-1/backup-audios/";

// The stream processor's input with a gate in front: while held, the recorder's audio waits in a
// queue as large as the processor's own, which nothing reads, until it overflows there.
struct GatedStreamInput {
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);

  qv::StreamInputSource source(runtime::Runtime& rt) const {
    return [&rt, held = held] {
      auto outer = qv::make_stream_input();
      auto [inner_tx, inner_rx] = runtime::mpsc::channel<qv::AudioBytes>(1);
      rt.spawn_detached(pass_on(std::move(outer.receiver), std::move(inner_tx), held),
                        "gated-stream-input");
      return qv::StreamInput{std::move(outer.sender), std::move(inner_rx)};
    };
  }

  static awaitable<void> pass_on(runtime::mpsc::Receiver<qv::AudioBytes> from,
                                 runtime::mpsc::Sender<qv::AudioBytes> to,
                                 std::shared_ptr<std::atomic<bool>> held) {
    for (;;) {
      while (held->load()) co_await runtime::sleep(std::chrono::milliseconds(10));
      auto packet = co_await from.recv();
      if (!packet) co_return;
      auto sent = co_await to.send(std::move(*packet));
      if (!sent) co_return;
    }
  }
};

// Frames of 40,000 bytes every 100 ms: a chunk is cut by size every 26 frames.
RecorderDescription live_recorder(std::string kept_as) {
  RecorderDescription description;
  description.binding_code = kCode;
  description.frame_bytes = 40000;
  description.live_frame_interval_ms = 100;
  description.live_audio.resize(200000);
  for (std::size_t i = 0; i < description.live_audio.size(); ++i)
    description.live_audio[i] = static_cast<std::uint8_t>(128 + (i % 64));
  description.live_recordings = std::move(kept_as);
  return description;
}

class OnlineSessionRoadTest : public ::testing::Test {
 protected:
  OnlineSessionRoadTest() {
    api_.route("POST", kTranscribe, {ScriptedResponse::json("{}")});
    api_.route("POST", kFinish, {ScriptedResponse::json("{}")});
    api_.route("POST", kBackup, {ScriptedResponse::json("{}", 201)});
    auto opened = quorvelle::storage::SyncStorage::open(dir_ / "sync_tracking.db");
    EXPECT_TRUE(opened.has_value());
    store_ =
        std::make_shared<quorvelle::QuorvelleSyncState>(std::move(opened->storage), std::nullopt);
  }

  // The recorder in range, the device plugin's parts over it, connected; the relay and the
  // file-name capture started as the set-up step starts them.
  // `inputs`: the stream processor's input (its own queue when none is given).
  void connect_recorder(RecorderDescription description, qv::StreamInputSource inputs = {}) {
    emulator_ = tavio::testing::recorder::RecorderEmulator::create(rt_, std::move(description));
    sim_.add_peripheral(emulator_);
    auto processor = qv::spawn_stream_processor(rt_, std::move(inputs));
    auto handle = qv::DeviceManagerHandle::spawn(
        rt_, processor.handle,
        qv::DeviceLinks{sim_.platform(), std::make_shared<qv::DeviceKeychain>(credentials_),
                        dir_ / "offline-cache"});
    device_ = std::make_shared<qv::QuorvelleManager>(handle, processor.feeds);
    auto connected = rt_.block_on(handle.request_connect(kRecorderId, kCode));
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    rt_.spawn_detached(run_audio_relay(events_.sink(), device_->raw_audio_receiver(), session_),
                       "relay");
    rt_.spawn_detached(capture_recording_filename(device_->watch_state(), session_), "capture");
  }

  OnlineSessionLinks links() {
    net::ClientOptions http;
    http.ca_file = api_.ca_file();
    return OnlineSessionLinks{.events = events_.sink(),
                              .device = device_,
                              .sync_store = store_,
                              .auto_session = auto_session_,
                              .local_data = dir_.path(),
                              .settings = OnlineSessionSettings::builtin(),
                              .http = http};
  }
  static StartSessionParams params(std::string token = "tok-1") {
    return {"s-1", "r-1", "", std::move(token), "user-1"};
  }
  std::expected<void, OnlineSessionError> start(std::string token = "tok-1") {
    auto p = params(std::move(token));
    p.base_url = api_.base_url();
    return rt_.block_on(session_.start(links(), std::move(p)));
  }
  std::expected<OnlineSessionSummary, OnlineSessionError> stop(bool interrupted = false) {
    return rt_.block_on(session_.stop(links(), std::string("user-1"), interrupted));
  }
  // The run time's clock (the test's thread has none).
  runtime::TimePoint clock() {
    return rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); }());
  }
  bool reaches(std::function<bool(const OnlineSessionState&)> done) {
    return rt_.block_on(state_reaches(session_, std::move(done)));
  }

  // The live rows as "file name|status|recording id".
  std::vector<std::string> rows() {
    auto storage = store_->storage.lock_blocking();
    auto statement = storage->connection_for_test().prepare(
        "SELECT device_serial || '/' || device_filename || '|' || status || '|' || "
        "COALESCE(recording_id, '-') FROM sync_tracking ORDER BY device_filename");
    std::vector<std::string> out;
    while (statement && statement->step().value_or(false))
      out.push_back(statement->optional_text_at(0).value_or(std::nullopt).value_or("?"));
    return out;
  }
  std::vector<std::string> accepted_indices() const {
    std::vector<std::string> out;
    for (const auto& r : api_.requests_to("POST", kTranscribe))
      if (r.part("index")) out.push_back(r.part("index")->content);
    return out;
  }
  std::vector<std::filesystem::path> backups_on_disk() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(session_audio_dir(dir_.path(), "s-1"), ec))
      out.push_back(e.path());
    return out;
  }
  // The live recording the recorder keeps, by its name.
  std::vector<std::string> recordings_on_recorder() const {
    std::vector<std::string> out;
    for (const auto& file : emulator_->state().files) out.push_back(file.name);
    for (const auto& session : emulator_->state().sessions)
      out.push_back("sess_" + session.id + ".mp3");
    return out;
  }

  void stream_and_stop(const std::string& kept_as);
  void keeps_recording_when_failing(const char* failing, bool backup_kept);

  tavio::testing::LogCapture logs_;
  // Outlives the run time: the relay's task emits into it until the run time ends.
  RecordedEvents events_;
  runtime::Runtime rt_{{.worker_threads = 1, .virtual_time = true}};
  tavio::testing::TempDir dir_;
  FakeCloudApi api_;
  platform::ble::sim::SimBle sim_;
  std::shared_ptr<platform::credentials::sim::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::credentials::sim::MemoryCredentialStore>();
  std::shared_ptr<tavio::testing::recorder::RecorderEmulator> emulator_;
  std::shared_ptr<qv::QuorvelleManager> device_;
  std::shared_ptr<quorvelle::QuorvelleSyncState> store_;
  std::shared_ptr<AutoSessionManager> auto_session_ = std::make_shared<AutoSessionManager>();
  QuorvelleOnlineSession session_;
};

// Start, chunks, stop: every chunk once and in order, the backup whole, then the recording and
// its row gone.
void OnlineSessionRoadTest::stream_and_stop(const std::string& kept_as) {
  connect_recorder(live_recorder(kept_as));
  ASSERT_TRUE(start().has_value());
  // A partial chunk waits in the buffer: the stop sends it last.
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) {
    return s.chunks_uploaded >= 2 && s.device_filename.has_value() && !s.chunk_buffer.empty();
  }));
  std::string name = *session_.inner->lock_blocking()->device_filename;
  EXPECT_EQ(recordings_on_recorder(), std::vector<std::string>{});  // still recording
  EXPECT_EQ(rows(), std::vector<std::string>{std::string(kRecorderName) + "/" + name +
                                             "|session_created|r-1"});
  ASSERT_EQ(backups_on_disk().size(), 1u);

  auto summary = stop();
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  const auto indices = accepted_indices();
  ASSERT_GE(indices.size(), 3u);
  for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], std::to_string(i + 1));
  std::uint64_t streamed = 0;
  for (const auto& r : api_.requests_to("POST", kTranscribe))
    streamed += r.part("file")->content.size();
  EXPECT_EQ(summary->total_chunks, indices.size());
  EXPECT_EQ(summary->total_bytes, streamed);
  ASSERT_EQ(api_.requests_to("POST", kFinish).size(), 1u);
  const auto backup = api_.requests_to("POST", kBackup);
  ASSERT_EQ(backup.size(), 1u);
  EXPECT_EQ(backup[0].part("file")->content.size(), streamed);
  EXPECT_TRUE(backups_on_disk().empty());
  EXPECT_TRUE(recordings_on_recorder().empty());
  EXPECT_TRUE(rows().empty());

  const auto finished = events_.named("quorvelle:stream_finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].second["sessionId"], "s-1");
  EXPECT_EQ(finished[0].second["totalChunks"], summary->total_chunks);
  EXPECT_EQ(finished[0].second["totalBytes"], summary->total_bytes);
  EXPECT_FALSE(events_.named("quorvelle:audio_rms").empty());
  EXPECT_EQ(rt_.block_on(session_.status()), OnlineSessionStatus{});
  EXPECT_EQ(stop().error().diagnostic(), R"(NotConfigured("no active upload session"))");
}

// The recorder answers the start late and the stop comes before its answer: the recorder's name
// reaches the session only within the stop's wait, and the stop settles by it: the row written,
// the recording deleted once the service holds it, the row removed.
TEST_F(OnlineSessionRoadTest, AStopBeforeTheRecorderNamedItsRecordingSettlesByTheLearntName) {
  auto recorder = live_recorder(tavio::testing::recorder::kLiveAsFiles);
  connect_recorder(recorder);
  emulator_->on_command(
      tavio::testing::recorder::CommandRule::when("APP&STA").after(std::chrono::milliseconds(300)));
  ASSERT_TRUE(start().has_value());
  EXPECT_FALSE(session_.inner->lock_blocking()->device_filename.has_value());
  auto summary = stop();
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  EXPECT_TRUE(logs_.contains("online_session: recording filename learnt at the stop: "));
  // The stop or the deferred row writes it, one after the other.
  EXPECT_TRUE(logs_.contains("sync_tracking live_recording inserted at the stop for ") ||
              logs_.contains("deferred sync_tracking inserted for "));
  EXPECT_FALSE(logs_.contains("failed to insert sync_tracking record"));
  EXPECT_TRUE(recordings_on_recorder().empty());
  EXPECT_TRUE(rows().empty());
  // Nothing writes the row again once the stop removed it.
  rt_.block_on(runtime::sleep(std::chrono::seconds(31)));
  EXPECT_TRUE(rows().empty());
}

// A session of 35 s whose start the recorder answers only 50 s after it, past the stop's waits:
// the stop settles nothing, and the name that comes after it still gives the session its row,
// so the recording kept on the recorder is recovered into it.
TEST_F(OnlineSessionRoadTest, ALongSessionNamedAfterItsUnconfirmedStopGetsItsRow) {
  connect_recorder(live_recorder(tavio::testing::recorder::kLiveAsFiles));
  auto late =
      tavio::testing::recorder::CommandRule::when("APP&STA").after(std::chrono::seconds(50));
  late.times = 1;
  emulator_->on_command(late);
  ASSERT_TRUE(start().has_value());
  rt_.block_on(runtime::sleep(std::chrono::seconds(35)));
  auto bounded = links();
  bounded.settings.stop_recording_wait = std::chrono::seconds(5);
  auto summary = rt_.block_on(session_.stop(bounded, std::string("user-1"), false));
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  EXPECT_TRUE(logs_.contains("the recorder did not confirm the stop"));
  EXPECT_TRUE(rows().empty()) << "no name yet";
  rt_.block_on(runtime::sleep(std::chrono::seconds(20)));
  const auto written = rows();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with(std::string(kRecorderName) + "/"));
  EXPECT_TRUE(written[0].ends_with("|session_created|r-1")) << written[0];
  EXPECT_EQ(recordings_on_recorder().size(), 1u) << "kept for the recovery";
}

// A row another session kept for its recovery names the recorder's file: this stop deletes
// neither the recording nor the row.
TEST_F(OnlineSessionRoadTest, AStopLeavesARecordingWhoseRowNamesAnotherSession) {
  connect_recorder(live_recorder(tavio::testing::recorder::kLiveNotKept));
  {
    auto storage = store_->storage.lock_blocking();
    ASSERT_TRUE(storage
                    ->insert_live_recording(quorvelle::storage::SyncTrackingKey::for_device_file(
                                                "user-1", kRecorderName, "", "REC0001.mp3"),
                                            "s-0")
                    .has_value());
  }
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) { return s.device_filename.has_value(); }));
  ASSERT_EQ(*session_.inner->lock_blocking()->device_filename, "REC0001.mp3");
  ASSERT_TRUE(stop().has_value());
  EXPECT_TRUE(logs_.contains("the sync_tracking row of <redacted>.mp3 names another session"));
  EXPECT_FALSE(logs_.contains("deleting recording file from device"));
  EXPECT_EQ(rows(), std::vector<std::string>{std::string(kRecorderName) +
                                             "/REC0001.mp3|session_created|-"});
}

TEST_F(OnlineSessionRoadTest, ALegacyFileRecordingIsDeletedOnceTheServiceHoldsIt) {
  stream_and_stop(tavio::testing::recorder::kLiveAsFiles);
}

TEST_F(OnlineSessionRoadTest, AChunkedRecordingSessionIsDeletedOnceTheServiceHoldsIt) {
  stream_and_stop(tavio::testing::recorder::kLiveAsSessions);
}

TEST_F(OnlineSessionRoadTest, ARefusedTokenHoldsTheChunkUntilTheRefreshThenTheSessionGoesOn) {
  // The second upload is refused; every later one is taken.
  api_.route("POST", kTranscribe,
             {ScriptedResponse::json("{}"), ScriptedResponse::json("{}", 401),
              ScriptedResponse::json("{}")});
  connect_recorder(live_recorder(tavio::testing::recorder::kLiveAsFiles));
  ASSERT_TRUE(start("tok-1").has_value());
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) { return s.paused; }));
  EXPECT_EQ(rt_.block_on(session_.status()).last_error, "auth token expired");
  EXPECT_EQ(events_.named("quorvelle:token_refresh_needed").size(), 1u);
  rt_.block_on(session_.refresh_token("tok-2"));
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) { return s.chunks_uploaded >= 4; }));
  auto summary = stop();
  ASSERT_TRUE(summary.has_value());
  // Every index was taken once: the refused one again, with the new token.
  auto requests = api_.requests_to("POST", kTranscribe);
  ASSERT_GE(requests.size(), 2u);
  const std::string refused = requests[1].part("index")->content;
  requests.erase(requests.begin() + 1);
  std::vector<int> taken;
  for (const auto& r : requests) {
    taken.push_back(std::stoi(r.part("index")->content));
    if (r.part("index")->content == refused) {
      EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer tok-2");
    }
  }
  std::sort(taken.begin(), taken.end());
  std::vector<int> expected(summary->total_chunks);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(taken, expected);
  EXPECT_TRUE(recordings_on_recorder().empty());
}

// A stop whose finish or backup upload fails: the recording stays, its row goes back to
// 'session_created' (not hidden as 'stopping'), and a backup the service lacks stays on disk.
void OnlineSessionRoadTest::keeps_recording_when_failing(const char* failing, bool backup_kept) {
  api_.route("POST", failing, {ScriptedResponse::json(R"({"detail":"down"})", 500)});
  connect_recorder(live_recorder(tavio::testing::recorder::kLiveAsFiles));
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) {
    return s.chunks_uploaded >= 1 && s.device_filename.has_value();
  }));
  ASSERT_TRUE(stop().has_value());
  const auto kept = recordings_on_recorder();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(rows(), std::vector<std::string>{std::string(kRecorderName) + "/" + kept[0] +
                                             "|session_created|r-1"});
  EXPECT_EQ(backups_on_disk().size(), backup_kept ? 1u : 0u);
  EXPECT_TRUE(logs_.contains("keeping " + tavio::redacted_file_name(kept[0]) + " on the device"));
  EXPECT_FALSE(emulator_->commands().empty());
  for (const auto& command : emulator_->commands()) EXPECT_NE(command.rfind("APP&D&", 0), 0u);
}

TEST_F(OnlineSessionRoadTest, AFailedFinishKeepsTheRecordingOnTheRecorder) {
  keeps_recording_when_failing(kFinish, false);
}

TEST_F(OnlineSessionRoadTest, AFailedBackupUploadKeepsTheRecordingAndTheBackup) {
  keeps_recording_when_failing(kBackup, true);
}

// The relay stalls behind the session's state long enough for the recorder's audio tap to lag:
// the frames it lost are missing from the backup as well, so the service's backup is no whole
// copy and the recorder keeps the recording for the recovery, although every upload succeeded.
TEST_F(OnlineSessionRoadTest, ABackupThatMissesAudioKeepsTheRecordingOnTheRecorder) {
  connect_recorder(live_recorder(tavio::testing::recorder::kLiveAsFiles));
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) {
    return s.chunks_uploaded >= 1 && s.device_filename.has_value();
  }));
  {
    auto held = session_.inner->lock_blocking();
    // Far more frames than the tap holds (128 of 100 ms) come meanwhile.
    rt_.block_on(runtime::sleep(std::chrono::seconds(30)));
  }
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) { return s.chunks_uploaded >= 2; }));
  ASSERT_TRUE(stop().has_value());
  EXPECT_EQ(api_.requests_to("POST", kBackup).size(), 1u) << "what there is still goes up";
  EXPECT_EQ(api_.requests_to("POST", kFinish).size(), 1u);
  const auto kept = recordings_on_recorder();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(rows(), std::vector<std::string>{std::string(kRecorderName) + "/" + kept[0] +
                                             "|session_created|r-1"});
  EXPECT_TRUE(logs_.contains("online_session: backup misses "));
  EXPECT_TRUE(logs_.contains("keeping " + tavio::redacted_file_name(kept[0]) + " on the device"));
  for (const auto& command : emulator_->commands()) EXPECT_NE(command.rfind("APP&D&", 0), 0u);
}

// The stream processor's input is not read long enough for its queue (256 packets of 100 ms) to
// fill, and the session stops meanwhile: the packets lost there never reached the relay, and
// every upload succeeds, yet the recorder keeps the recording for the recovery.
TEST_F(OnlineSessionRoadTest, LiveAudioLostBeforeTheRelayKeepsTheRecordingOnTheRecorder) {
  GatedStreamInput input;
  connect_recorder(live_recorder(tavio::testing::recorder::kLiveAsFiles), input.source(rt_));
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) {
    return s.chunks_uploaded >= 1 && s.device_filename.has_value();
  }));
  input.held->store(true);
  rt_.block_on(runtime::sleep(std::chrono::seconds(30)));
  EXPECT_GT(device_->live_audio_losses(), 0u);
  ASSERT_TRUE(stop().has_value());
  input.held->store(false);
  EXPECT_EQ(api_.requests_to("POST", kBackup).size(), 1u);
  EXPECT_EQ(api_.requests_to("POST", kFinish).size(), 1u);
  const auto kept = recordings_on_recorder();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(rows(), std::vector<std::string>{std::string(kRecorderName) + "/" + kept[0] +
                                             "|session_created|r-1"});
  EXPECT_TRUE(logs_.contains("[Quorvelle] stream processor input full: dropped "));
  EXPECT_TRUE(logs_.contains("online_session: the live audio lost "));
  EXPECT_TRUE(logs_.contains("keeping " + tavio::redacted_file_name(kept[0]) + " on the device"));
  for (const auto& command : emulator_->commands()) EXPECT_NE(command.rfind("APP&D&", 0), 0u);
}

TEST_F(OnlineSessionRoadTest, AnInterruptedStopLeavesTheRecorderAndHandsTheSessionBack) {
  connect_recorder(live_recorder(tavio::testing::recorder::kLiveAsFiles));
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(reaches([](const OnlineSessionState& s) {
    return s.chunks_uploaded >= 1 && s.device_filename.has_value();
  }));
  ASSERT_TRUE(stop(true).has_value());
  const auto kept = recordings_on_recorder();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(rows(), std::vector<std::string>{std::string(kRecorderName) + "/" + kept[0] +
                                             "|session_created|r-1"});
  EXPECT_FALSE(logs_.contains("marked 'stopping'"));
  EXPECT_EQ(auto_session_->state.lock_blocking()->pending_session, "s-1");
  EXPECT_EQ(api_.requests_to("POST", kFinish).size(), 1u);
}

TEST_F(OnlineSessionRoadTest, WithoutTheDevicePluginTheStartFailsButLeavesTheSessionToStop) {
  auto started = start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().diagnostic(), R"(NotConfigured("Quorvelle plugin not available"))");
  EXPECT_EQ(started.error().code(), "ONLINE_SESSION_NOT_CONFIGURED");
  const auto status = rt_.block_on(session_.status());
  EXPECT_TRUE(status.is_active);
  EXPECT_EQ(status.session_id, "s-1");
  auto summary = stop();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->total_chunks, 0u);
  EXPECT_EQ(api_.requests_to("POST", kFinish).size(), 1u);
  EXPECT_FALSE(rt_.block_on(session_.status()).is_active);
}

// The deferred row, on an account and a device state of the test's own: written for the session
// it was made for once the recorder names that session's recording, however late.
class DeferredSyncRowTest : public OnlineSessionRoadTest {
 public:
  DeferredSyncRowTest() {
    (void)account_->ask(qv::RecorderQuestion::start, "s-1");
    shared_.publish_modified([](qv::DeviceState& s) { s.serial_number = "QV-1"; });
  }
  runtime::JoinHandle<void> spawn_deferred() {
    return rt_.spawn(insert_deferred_sync_tracking(links(), account_, shared_.watch(), "user-1",
                                                   "s-1", "r-1", settled_));
  }
  void after(std::chrono::seconds wait, std::string_view text) {
    rt_.block_on(runtime::sleep(wait));
    (void)account_->read(text);
  }
  std::shared_ptr<qv::RecorderAccount> account_ = std::make_shared<qv::RecorderAccount>();
  std::shared_ptr<runtime::AsyncMutex<bool>> settled_ =
      std::make_shared<runtime::AsyncMutex<bool>>(false);
  std::pair<qv::SharedDeviceState, qv::DeviceStateWatcher> channel_ =
      qv::SharedDeviceState::channel();
  qv::SharedDeviceState& shared_ = channel_.first;
};

// The stop found no name and the session is over: the name that comes a minute after the start
// still gives the session its row, for the recovery. The session's lock plays no part.
TEST_F(DeferredSyncRowTest, TheRowComesWithTheSessionsNameHoweverLate) {
  auto task = spawn_deferred();
  (void)account_->ask(qv::RecorderQuestion::stop, "s-1");
  rt_.block_on([&]() -> awaitable<void> {
    auto held = co_await session_.inner->lock();
    co_await runtime::sleep(std::chrono::seconds(60));
    (void)account_->read("MCU&STA&REC0001.mp3");
    co_await runtime::sleep(std::chrono::milliseconds(200));
  }());
  (void)rt_.block_on(task.join());
  EXPECT_EQ(rows(), std::vector<std::string>{"QV-1/REC0001.mp3|session_created|r-1"});
}

// The wait ends, with no row, once no name of this session's recording can come.
TEST_F(DeferredSyncRowTest, TheWaitEndsWithoutARowOnceNoNameCanCome) {
  struct Case {
    const char* what;
    std::function<void(DeferredSyncRowTest&)> settle;
    const char* logged;
  };
  const std::vector<Case> cases{
      {"the stop wrote the row itself",
       [](DeferredSyncRowTest& t) {
         *t.settled_->lock_blocking() = true;
         t.after(std::chrono::seconds(1), "MCU&STA&REC0001.mp3");
       },
       "deferred sync_tracking — settled by the stop"},
      {"the recorder confirmed the stop and has no name for it",
       [](DeferredSyncRowTest& t) {
         (void)t.account_->ask(qv::RecorderQuestion::stop, "s-1");
         t.after(std::chrono::seconds(1), "MCU&STO");
         (void)t.account_->ask(qv::RecorderQuestion::name, "s-1");
         t.after(std::chrono::seconds(1), "MCU&FNAME&");
       },
       "the recorder gave no name for the session's recording"},
      {"the link ended",
       [](DeferredSyncRowTest& t) {
         t.after(std::chrono::seconds(40), "MCU&BAT&5");
         t.account_->link_ended();
       },
       "the recorder gave no name for the session's recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    account_ = std::make_shared<qv::RecorderAccount>();
    (void)account_->ask(qv::RecorderQuestion::start, "s-1");
    *settled_->lock_blocking() = false;
    logs_.clear();
    auto task = spawn_deferred();
    c.settle(*this);
    (void)rt_.block_on(task.join());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(logs_.contains(c.logged));
  }
}

// The recorder's answers never come: each bounded wait passes, the stop goes on, and a stop the
// recorder did not confirm sends no deletion.
TEST_F(OnlineSessionRoadTest, TheStopsWaitsOnTheRecorderAreBounded) {
  for (const bool hang_stop : {true, false}) {
    SCOPED_TRACE(hang_stop ? "stop-recording unanswered" : "deletion unanswered");
    QuorvelleOnlineSession session;
    qv::test::StandInActor actor(rt_);
    device_ = std::make_shared<qv::QuorvelleManager>(actor.handle(),
                                                     qv::spawn_stream_processor(rt_).feeds);
    auto bounded = links();
    bounded.settings.stop_recording_wait = std::chrono::seconds(5);
    bounded.settings.device_delete_wait = std::chrono::seconds(7);
    auto p = params();
    p.base_url = api_.base_url();
    p.user_id.reset();
    auto starting = rt_.spawn(session.start(bounded, p));
    (void)actor.next_as<qv::command::StartRecording>().reply.send({});
    ASSERT_TRUE(rt_.block_on(starting.join())->has_value());
    session.inner->lock_blocking()->device_filename = "20250314_101500.mp3";

    const auto before = clock();
    auto stopping = rt_.spawn(session.stop(bounded, std::string("user-1"), false));
    auto stop_request = actor.next_as<qv::command::StopRecording>();
    std::optional<qv::command::DeleteRecordings> delete_request;
    if (!hang_stop) {
      (void)stop_request.reply.send(qv::command::StoppedRecording{"s-1", std::nullopt, true});
      delete_request = actor.next_as<qv::command::DeleteRecordings>();
      EXPECT_EQ(delete_request->recordings[0].dir, "2025-03-14");
    }
    auto stopped = rt_.block_on(stopping.join());
    ASSERT_TRUE(stopped.has_value() && stopped->has_value());
    EXPECT_GE(clock() - before, std::chrono::seconds(hang_stop ? 5 : 7));
    EXPECT_TRUE(actor.idle());
    if (hang_stop) {
      EXPECT_TRUE(logs_.contains("device stop_recording gave up after 5 s"));
      EXPECT_TRUE(logs_.contains("keeping <redacted>.mp3 on the device"));
    } else {
      EXPECT_TRUE(logs_.contains(
          "deleting <redacted>.mp3 from the device gave up after 7 s; the recording stays "
          "on the device"));
    }
  }
}

// The stop's reply names the recording the device plugin stopped and whose session it was: a
// name of another session's recording is never this session's to delete, and the end it
// confirmed is not this session's end, even when this session knows its own recording's name.
// Whichever it is, the name stays out of the info lines.
TEST_F(OnlineSessionRoadTest, AStopReplyNamingAnotherSessionsRecordingDeletesNothing) {
  struct Case {
    const char* name;
    const char* reply_session;
    bool name_known;
    bool deletes;
  };
  for (const auto& c : {Case{"this session's", "s-1", false, true},
                        Case{"another's", "s-0", false, false},
                        Case{"this session's, its name known", "s-1", true, true},
                        Case{"another's, this session's name known", "s-0", true, false}}) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    QuorvelleOnlineSession session;
    qv::test::StandInActor actor(rt_);
    device_ = std::make_shared<qv::QuorvelleManager>(actor.handle(),
                                                     qv::spawn_stream_processor(rt_).feeds);
    auto bounded = links();
    bounded.settings.device_delete_wait = std::chrono::seconds(1);
    auto p = params();
    p.base_url = api_.base_url();
    p.user_id.reset();
    auto starting = rt_.spawn(session.start(bounded, p));
    (void)actor.next_as<qv::command::StartRecording>().reply.send({});
    ASSERT_TRUE(rt_.block_on(starting.join())->has_value());
    if (c.name_known) session.inner->lock_blocking()->device_filename = "20250314_101500.mp3";

    auto stopping = rt_.spawn(session.stop(bounded, std::string("user-1"), false));
    (void)actor.next_as<qv::command::StopRecording>().reply.send(
        qv::command::StoppedRecording{c.reply_session, "20250314_101500.mp3", true});
    if (c.deletes) {
      auto deleting = actor.next_as<qv::command::DeleteRecordings>();
      EXPECT_EQ(deleting.recordings[0].name, "20250314_101500.mp3");
      (void)deleting.reply.send({});
    }
    auto stopped = rt_.block_on(stopping.join());
    ASSERT_TRUE(stopped.has_value() && stopped->has_value());
    EXPECT_TRUE(actor.idle()) << "no deletion asked for";
    EXPECT_EQ(logs_.first_mention("20250314_101500", log::Level::info), std::nullopt);
  }
}

// The recorder did not confirm the stop and streams on: the packets the link's account counts
// lost against the session, before the stop's reply and after it, are all in the keep line.
TEST_F(OnlineSessionRoadTest, TheKeepLineCountsTheLossesTheAccountCountedAfterTheStop) {
  QuorvelleOnlineSession session;
  qv::test::StandInActor actor(rt_);
  device_ =
      std::make_shared<qv::QuorvelleManager>(actor.handle(), qv::spawn_stream_processor(rt_).feeds);
  auto account = std::make_shared<qv::RecorderAccount>();
  (void)actor.handle().recorder_guard()->link_began(account);
  (void)account->ask(qv::RecorderQuestion::start, "s-1");
  auto p = params();
  p.base_url = api_.base_url();
  p.user_id.reset();
  auto starting = rt_.spawn(session.start(links(), p));
  (void)actor.next_as<qv::command::StartRecording>().reply.send({});
  ASSERT_TRUE(rt_.block_on(starting.join())->has_value());
  session.inner->lock_blocking()->device_filename = "20250314_101500.mp3";

  auto stopping = rt_.spawn(session.stop(links(), std::string("user-1"), false));
  auto stop_request = actor.next_as<qv::command::StopRecording>();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(account->frame_without_stream());
  {
    // The stop goes on only once these packets are in: they come after its reply.
    auto held = session.inner->lock_blocking();
    (void)stop_request.reply.send(qv::command::StoppedRecording{"s-1", std::nullopt, false, 3});
    rt_.block_on(runtime::sleep(std::chrono::milliseconds(100)));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(account->frame_without_stream());
  }
  auto stopped = rt_.block_on(stopping.join());
  ASSERT_TRUE(stopped.has_value() && stopped->has_value());
  EXPECT_TRUE(logs_.contains("keeping <redacted>.mp3 on the device"));
  EXPECT_TRUE(logs_.contains("device stop failed, live audio lost 8)"));
  EXPECT_TRUE(actor.idle()) << "no deletion asked for";
}

// On real time: an upload that takes longer than the drain's bound. The worker is stopped before
// the stop goes on, so nothing reaches the service after the finish call.
TEST(OnlineSessionDrain, ADrainThatGivesUpStopsTheWorkerBeforeTheFinish) {
  tavio::testing::LogCapture logs;
  RecordedEvents events;
  tavio::testing::TempDir dir;
  runtime::Runtime rt({.worker_threads = 2});
  FakeCloudApi api;
  api.route("POST", kTranscribe,
            {ScriptedResponse::json("{}").with_delay(std::chrono::milliseconds(2500))});
  api.route("POST", kFinish, {ScriptedResponse::json("{}")});
  api.route("POST", kBackup, {ScriptedResponse::json("{}", 201)});
  QuorvelleOnlineSession session;
  net::ClientOptions http;
  http.ca_file = api.ca_file();
  OnlineSessionLinks links{.events = events.sink(),
                           .device = nullptr,
                           .sync_store = nullptr,
                           .auto_session = nullptr,
                           .local_data = dir.path(),
                           .settings = OnlineSessionSettings::builtin(),
                           .http = http};
  links.settings.drain_wait = std::chrono::seconds(1);
  StartSessionParams p{"s-1", "r-1", api.base_url(), "tok-1", std::nullopt};
  EXPECT_FALSE(rt.block_on(session.start(links, p)).has_value());
  {
    auto state = session.inner->lock_blocking();
    for (std::uint64_t i = 1; i <= 3; ++i)
      ASSERT_TRUE(state->chunk_tx->try_send(UploadChunk{std::string(1000, 'a'), i, 1000}));
  }
  ASSERT_TRUE(rt.block_on(session.stop(links, std::nullopt, false)).has_value());
  EXPECT_TRUE(
      logs.contains("online_session: upload worker did not finish within 1 s; stopping it"));
  rt.block_on(runtime::sleep(std::chrono::seconds(3)));
  const auto requests = api.requests();
  const auto finish = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.target == kFinish; });
  ASSERT_NE(finish, requests.end());
  EXPECT_TRUE(
      std::none_of(finish, requests.end(), [](const auto& r) { return r.target == kTranscribe; }));
  EXPECT_LT(api.requests_to("POST", kTranscribe).size(), 3u);
}

}  // namespace
}  // namespace tavio::app
