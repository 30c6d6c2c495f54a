// The online session's commands in the orders a UI sends them, in the real program: `tavio
// --headless` with the simulated recorder streaming a known MP3 in 180-byte frames every 20 ms
// and the fake cloud API. Every session's chunks and backup are aligned frame by frame against
// the recordings the recorder made (it says in the log which frames each one streamed): each
// session holds exactly its own recording, whole, or its recording stays on the recorder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/online_session_program.h"
#include "testing/temp_dir.h"
#include "tests/live_audio_alignment_for_test.h"
#include "tests/online_session_bulk_recovery_for_test.h"
#include "tests/sync_store_rows_for_test.h"

namespace online_session_order {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using namespace tavio::testing::live_audio;
using namespace tavio::testing::online_session;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kCode = "ORDERLIVECODE001";
constexpr const char* kToken = "tok-order-secret";

json start_params(const FakeCloudApi& api, const std::string& session) {
  return tavio::testing::online_session::start_params(api, session, kToken);
}

struct SessionAtService {
  std::string chunks;
  std::optional<std::string> backup;
  std::size_t finishes = 0;
};

// A backup folder whose writes block, as on a stalled disk: the session's backup file is a pipe
// nobody reads. The backup is named by the local second of the start: a pipe waits under every
// name a start in the next 30 s can take, each with a reader that never reads, so that opening it
// does not block.
class StalledBackups {
 public:
  explicit StalledBackups(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~StalledBackups() {
    for (auto& [path, reader] : pipes_) ::close(reader);
  }
  StalledBackups(const StalledBackups&) = delete;
  StalledBackups& operator=(const StalledBackups&) = delete;

  void lay_out() {
    std::filesystem::create_directories(folder_);
    const std::time_t now = std::time(nullptr);
    for (std::time_t at = now - 1; at <= now + 30; ++at) {
      std::tm local{};
      ::localtime_r(&at, &local);
      char name[40];
      std::strftime(name, sizeof name, "recording-%Y%m%d-%H%M%S.mp3", &local);
      const auto path = folder_ / name;
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0) << path;
      pipes_.emplace_back(path, reader);
    }
  }

  // The disk comes back: what waits in the pipes is read.
  void drain() {
    for (auto& [path, reader] : pipes_) {
      ::fcntl(reader, F_SETFL, 0);
      char bytes[65536];
      pollfd look{reader, POLLIN, 0};
      while (::poll(&look, 1, 100) > 0 && ::read(reader, bytes, sizeof bytes) > 0) {
      }
    }
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::pair<std::filesystem::path, int>> pipes_;
};

class OnlineSessionOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tavio::testing::live_audio::live_frames().frames.empty()) << "no live audio";
    for (const std::string session : {"A", "B"}) route_session(api_, session);
  }

  // `stop_delay_ms`: the recorder acts on a stop that much later (a link's round trip).
  HeadlessOptions options(std::uint32_t stop_delay_ms,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    json recorder{{"id", kRecorderId},
                  {"binding_code", kCode},
                  {"live_audio_seconds", kLiveSeconds},
                  {"frame_bytes", kFrameBytes},
                  {"live_frame_interval_ms", kFrameIntervalMs},
                  {"live_recordings", "files"}};
    if (stop_delay_ms > 0) recorder["stop_delay_ms"] = stop_delay_ms;
    return program_with_recorder(dir_, api_, recorder, std::move(env));
  }

  static void connect(HeadlessDriver& tavio) { connect_recorder(tavio, kRecorderId, kCode); }

  SessionAtService at_service(const std::string& session) const {
    SessionAtService out;
    out.chunks = uploaded_chunks(api_, session);
    const auto backups = api_.requests_to("POST", backup_path(session));
    EXPECT_LE(backups.size(), 1u) << session;
    if (!backups.empty()) out.backup = backups[0].part("file")->content;
    out.finishes = api_.requests_to("POST", finish_path(session)).size();
    return out;
  }

  // The session holds exactly the recording's frames, in its chunks and in its backup.
  void expect_whole(const std::string& session, const Streamed& recording) const {
    const SessionAtService held = at_service(session);
    const Alignment chunks = align(held.chunks);
    std::cout << "[ session " << session << " ] chunks: " << describe(chunks)
              << "; recorder: " << recording.frames << " frames from frame " << recording.first
              << "\n";
    EXPECT_EQ(chunks.lost, 0u) << session << ": " << describe(chunks);
    EXPECT_EQ(chunks.foreign, 0u) << session << ": " << describe(chunks);
    EXPECT_EQ(chunks.first, recording.first) << session << ": " << describe(chunks);
    EXPECT_EQ(chunks.frames, recording.frames) << session << ": " << describe(chunks);
    ASSERT_TRUE(held.backup.has_value()) << session << " has no backup";
    EXPECT_EQ(*held.backup, held.chunks) << session << ": backup " << describe(align(*held.backup));
    EXPECT_EQ(held.finishes, 1u) << session;
  }

  // Sessions A and B each hold their own recording, whole, and nothing is left behind: neither
  // recording on the recorder nor a backup file on disk. Ends the program.
  void expect_two_sessions_whole(HeadlessDriver& tavio) const {
    EXPECT_EQ(pending_recordings(tavio), json::array())
        << "both recordings are whole at the service";
    EXPECT_EQ(backups_on_disk(tavio), std::vector<std::string>{});
    auto exit = tavio.finish();
    EXPECT_EQ(exit.exit_code, 0);
    const auto recordings = streamed_recordings(exit.stderr_text);
    ASSERT_EQ(recordings.size(), 2u) << "the recorder made one recording per session";
    expect_whole("A", recordings[0]);
    expect_whole("B", recordings[1]);
    if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
  }

  // The backup files still on disk, below the program's session audio.
  static std::vector<std::string> backups_on_disk(const HeadlessDriver& tavio) {
    std::vector<std::string> out;
    const auto root = tavio.home() / ".local/share/Tavio_data/audio";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_directory()) out.push_back(it->path().lexically_relative(root).string());
    }
    return out;
  }

  FakeCloudApi api_;
  tavio::testing::TempDir dir_;
};

// A UI that lost track of its session starts the next consultation: the running one is
// settled as its stop would settle it, and the start answers success.
TEST_F(OnlineSessionOrder, AStartOnARunningSessionSettlesItFirst) {
  HeadlessDriver tavio(options(300));
  connect(tavio);
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  std::this_thread::sleep_for(4s);
  const json second = tavio.call("quorvelle_session_start", start_params(api_, "B"), 120s);
  ASSERT_TRUE(answered_ok(second)) << second;
  const json state = tavio.call("quorvelle_session_get_state")["ok"]["result"]["data"];
  EXPECT_EQ(state["sessionId"], "B");
  EXPECT_EQ(state["isActive"], true);
  std::this_thread::sleep_for(4s);
  const json stopped = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped)) << stopped;

  const json finished_a = tavio.wait_event("quorvelle:stream_finished", 10s);
  EXPECT_EQ(finished_a["sessionId"], "A");
  EXPECT_EQ(tavio.wait_event("quorvelle:stream_finished", 10s)["sessionId"], "B");
  expect_two_sessions_whole(tavio);
}

// Stop and the next start written back to back, without waiting for the stop's answer: the
// stop settles exactly the session it took, and the start then runs as a session of its own.
class AStartBehindAStop : public OnlineSessionOrder, public ::testing::WithParamInterface<int> {};

TEST_P(AStartBehindAStop, RunsAsItsOwnSessionAfterTheStop) {
  HeadlessDriver tavio(options(300));
  connect(tavio);
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  std::this_thread::sleep_for(4s);
  tavio.send_raw(
      json{{"id", "stop-A"}, {"cmd", "quorvelle_session_stop"}, {"args", {{"userId", "user-1"}}}}
          .dump());
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  tavio.send_raw(
      json{{"id", "start-B"}, {"cmd", "quorvelle_session_start"}, {"args", start_params(api_, "B")}}
          .dump());
  const json stopped = tavio.wait_answer("stop-A", 120s);
  const json started = tavio.wait_answer("start-B", 120s);
  ASSERT_TRUE(answered_ok(stopped)) << stopped;
  ASSERT_TRUE(answered_ok(started)) << started;
  EXPECT_EQ(tavio.wait_event("quorvelle:stream_finished", 10s)["sessionId"], "A");
  const json state = tavio.call("quorvelle_session_get_state")["ok"]["result"]["data"];
  EXPECT_EQ(state["sessionId"], "B");
  EXPECT_EQ(state["isActive"], true);
  EXPECT_EQ(state["isStopping"], false);
  std::this_thread::sleep_for(4s);
  const json stopped_b = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped_b)) << stopped_b;
  EXPECT_EQ(tavio.wait_event("quorvelle:stream_finished", 10s)["sessionId"], "B");
  // The summary of each stop is its own session's.
  const auto a_chunks = api_.requests_to("POST", transcribe_path("A")).size();
  EXPECT_EQ(stopped["ok"]["result"]["data"]["totalChunks"], a_chunks) << stopped;

  expect_two_sessions_whole(tavio);
}

INSTANTIATE_TEST_SUITE_P(MillisecondsBehind, AStartBehindAStop, ::testing::Values(0, 50, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ms";
                         });

// A get-state, and a token refresh, written in one go right behind a start: each waits until
// the start has returned, so the state is the started session's and the refreshed token, not the
// start's older one, is what the session's later uploads carry. Behind a stop they do not wait:
// while it settles a get-state answers "stopping" and a refresh reaches its last uploads.
TEST_F(OnlineSessionOrder, ACommandWrittenRightBehindAStartWaitsForIt) {
  // The recorder acts on a stop 2 s later: the stop settles for at least that long.
  HeadlessDriver tavio(options(2000));
  connect(tavio);
  const auto start_line = [&](const std::string& session) {
    return json{{"id", "start-" + session},
                {"cmd", "quorvelle_session_start"},
                {"args", start_params(api_, session)}}
        .dump();
  };
  const auto refresh_line = [](const std::string& id, const std::string& token) {
    return json{{"id", id},
                {"cmd", "quorvelle_session_refresh_token"},
                {"args", {{"params", {{"token", token}}}}}}
        .dump();
  };
  const auto bearer_of = [](const tavio::testing::RecordedRequest& request) {
    for (const auto& [name, value] : request.headers) {
      if (name.size() == 13 && ::strncasecmp(name.c_str(), "authorization", 13) == 0) return value;
    }
    return std::string();
  };
  // The stop's finish and backup carry this token.
  const auto expect_last_uploads_carry = [&](const std::string& session, const std::string& token) {
    const auto finishes = api_.requests_to("POST", finish_path(session));
    const auto backups = api_.requests_to("POST", backup_path(session));
    ASSERT_EQ(finishes.size(), 1u) << session;
    ASSERT_EQ(backups.size(), 1u) << session;
    EXPECT_EQ(bearer_of(finishes[0]), "Bearer " + token) << session;
    EXPECT_EQ(bearer_of(backups[0]), "Bearer " + token) << session;
  };

  tavio.send_raw(start_line("A") + "\n" +
                 json{{"id", "state"}, {"cmd", "quorvelle_session_get_state"}}.dump());
  ASSERT_TRUE(answered_ok(tavio.wait_answer("start-A", 60s)));
  const json state = tavio.wait_answer("state", 60s)["ok"]["result"]["data"];
  EXPECT_EQ(state["sessionId"], "A") << state;
  EXPECT_EQ(state["isActive"], true) << state;

  tavio.send_raw(
      json{{"id", "stop-A"}, {"cmd", "quorvelle_session_stop"}, {"args", {{"userId", "user-1"}}}}
          .dump());
  std::this_thread::sleep_for(500ms);
  tavio.send_raw(json{{"id", "stopping"}, {"cmd", "quorvelle_session_get_state"}}.dump() + "\n" +
                 refresh_line("refresh-A", "tok-during-stop"));
  const json stopping = tavio.wait_answer("stopping", 60s)["ok"]["result"]["data"];
  EXPECT_EQ(stopping["isStopping"], true) << stopping;
  ASSERT_TRUE(answered_ok(tavio.wait_answer("refresh-A", 60s)));
  ASSERT_TRUE(answered_ok(tavio.wait_answer("stop-A", 120s)));
  expect_last_uploads_carry("A", "tok-during-stop");

  tavio.send_raw(start_line("B") + "\n" + refresh_line("refresh-B", "tok-order-refreshed"));
  ASSERT_TRUE(answered_ok(tavio.wait_answer("start-B", 60s)));
  ASSERT_TRUE(answered_ok(tavio.wait_answer("refresh-B", 60s)));
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s)));
  expect_last_uploads_carry("B", "tok-order-refreshed");
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// The recorder acts on the stop a round trip later and streams until then: those last frames
// are the consultation's end and reach its chunks and backup, so the recording can go.
TEST_F(OnlineSessionOrder, TheFramesBeforeTheRecordersStopReportEndTheSession) {
  HeadlessDriver tavio(options(600));
  connect(tavio);
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  std::this_thread::sleep_for(4s);
  const json stopped = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped)) << stopped;
  // The recorder has acted on the stop by now, whatever the program waited for.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(pending_recordings(tavio), json::array());
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto recordings = streamed_recordings(exit.stderr_text);
  ASSERT_EQ(recordings.size(), 1u);
  expect_whole("A", recordings[0]);
}

// A backup folder whose writes block, as on a stalled disk: the session's backup file is a pipe
// nobody reads. With every wait of the stop at 5 s, the stop answers within its waits; the
// backup is incomplete, so the recording stays on the recorder for the recovery.
TEST_F(OnlineSessionOrder, AStopBehindAStalledBackupAnswersWithinItsWaits) {
  HeadlessDriver tavio(options(0, {{"TAVIO_ONLINE_STOP_RECORDING_WAIT_SECS", "5"},
                                   {"TAVIO_ONLINE_DEVICE_DELETE_WAIT_SECS", "5"},
                                   {"TAVIO_ONLINE_DRAIN_WAIT_SECS", "5"},
                                   {"TAVIO_ONLINE_BACKUP_WAIT_SECS", "5"}}));
  connect(tavio);
  StalledBackups stalled(tavio.home() / ".local/share/Tavio_data/audio/A");
  ASSERT_NO_FATAL_FAILURE(stalled.lay_out());
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  // 20 s of audio: far more than the pipe and the backup queue hold, so the writer is stuck.
  std::this_thread::sleep_for(20s);
  const auto asked = std::chrono::steady_clock::now();
  const json stopped = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(answered_ok(stopped)) << stopped;
  // Four waits of 5 s, and the HTTP calls to a service that answers at once.
  EXPECT_LT(took, 30s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  const json kept = pending_recordings(tavio);
  EXPECT_EQ(kept.size(), 1u) << "the recording stays on the recorder: " << kept;

  // The next bulk download recovers the recorder's whole copy into the same cloud session.
  const json complete = run_bulk_recovery(api_, tavio, {"A"}, kToken);
  EXPECT_EQ(complete["downloaded"], 1) << complete;
  EXPECT_TRUE(tavio::testing::eventually([&] { return pending_recordings(tavio) == json::array(); },
                                         60s, 500ms))
      << "the recovered recording leaves the recorder";
  std::string whole;
  for (const auto& frame : tavio::testing::live_audio::live_frames().frames) whole += frame;
  int whole_answered = 0;
  std::string answered;  // for a failure's message: each request and the sizes of its files
  const auto count_whole = [&] {
    whole_answered = 0;
    answered.clear();
    for (const auto& request : api_.answered()) {
      answered += request.method + " " + request.path;
      for (const auto& part : request.parts) {
        if (part.file_name.empty()) continue;
        answered += " " + std::to_string(part.content.size());
        if (part.content == whole) {
          ++whole_answered;
          EXPECT_NE(request.path.find("/sessions/A/"), std::string::npos) << request.path;
        }
      }
      answered += "\n";
    }
    return whole_answered > 0;
  };
  // The recovery deletes the recorder's copy once the cached copy is kept, before its upload.
  tavio::testing::eventually(count_whole, 60s, 200ms);
  std::this_thread::sleep_for(1s);  // a second upload would be answered by now
  count_whole();
  EXPECT_EQ(whole_answered, 1) << "the whole recording (" << whole.size()
                               << " bytes), once, into session A; answered:\n"
                               << answered << tavio.stderr_text();

  // The disk comes back: the stuck writer goes on and ends.
  stalled.drain();
  auto exit = tavio.finish();
  EXPECT_NE(exit.stderr_text.find("online_session: backup close failed: Internal: backup close "
                                  "timed out"),
            std::string::npos);
  EXPECT_NE(exit.stderr_text.find("backup incomplete"), std::string::npos);
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

// The program ends while the backup disk stalls: at the end of its input, or on SIGTERM (the
// forced exit of its grace time included), within the waits the stop keeps, the backup's writer
// still blocked. The session's row stays as the start wrote it, for the recovery.
class AnExitBehindAStalledBackup : public OnlineSessionOrder,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(AnExitBehindAStalledBackup, EndsWithinItsWaits) {
  HeadlessDriver tavio(options(0));
  connect(tavio);
  StalledBackups stalled(tavio.home() / ".local/share/Tavio_data/audio/A");
  ASSERT_NO_FATAL_FAILURE(stalled.lay_out());
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  // More than the pipe and the writer's buffer hold: the writer is stuck in a write.
  std::this_thread::sleep_for(15s);
  const auto asked = std::chrono::steady_clock::now();
  // The bound the test allows: well past the 5 s grace time, well short of a disk's return.
  const auto exit = GetParam() == 0 ? tavio.finish(20s) : tavio.terminate(GetParam(), 20s);
  const auto took = std::chrono::steady_clock::now() - asked;
  // A signal ends the program by the ordinary path, as a close of its window would.
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_LT(took, 20s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  EXPECT_EQ(tavio::testing::sync_store_rows(tavio.home() /
                                            ".local/share/com.Tavio.dev/Tavio_data/quorvelle/"
                                            "sync_tracking.db")
                .size(),
            1u);
  stalled.drain();
}

INSTANTIATE_TEST_SUITE_P(Ending, AnExitBehindAStalledBackup, ::testing::Values(0, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "AtEndOfInput" : "OnSigterm");
                         });

}  // namespace
}  // namespace online_session_order
