// One session task end to end against the fake cloud API over TLS: the upload road, the
// recovery road and the chunked road, their events, request bodies and outcomes, and the
// failures that end a task or only its note.

#include "app/session_creation_engine/standard_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/session_creation_engine/chunked_task.h"
#include "app/session_creation_engine/engine_test_support.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/log_capture.h"
#include "testing/scoped_time_zone.h"
#include "testing/temp_dir.h"

namespace tavio::app::engine {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using test::ContextParts;
using test::EventLog;
using testing::FakeCloudApi;
using testing::ScriptedResponse;

constexpr std::string_view kStandardTaskTestUserPath = "/api/v1/ml-velmar/user/";
constexpr std::string_view kStandardTaskTestTemplatesPath = "/api/v2/ml-velmar/templates/document-templates";

// MPEG-1 Layer III frames, 128 kbit/s at 44.1 kHz: 1152 samples each.
void write_mp3(const std::filesystem::path& path, int frames) {
  // Opening the stream truncates the file, so a test can rewrite the same path with another
  // length.
  std::ofstream out(path, std::ios::binary);
  // One frame is 144 * 128000 / 44100 = 417.96 bytes, cut to 417 without padding. At 1152 samples
  // a frame, 40 frames last about 1.04 s.
  std::string frame(417, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = '\x90';
  for (int i = 0; i < frames; ++i) out << frame;
}

// The path that starts a segment recording; rest adds what follows it, such as "/r1:finish".
std::string segment_path(std::string_view session, std::string_view rest = {}) {
  return FakeCloudApi::session_path("v2", session, "/restful-segment-transcription") +
         std::string(rest);
}

// Calls process_standard_task without the worker loop, against a fake API that answers the whole
// upload road with success. A test changes only the routes or task fields it is about. Requests
// pile up in api_ for the length of a test, so tests that run several tasks compare against
// earlier counts or look at the last request.
class SessionTaskTest : public ::testing::Test {
 protected:
  SessionTaskTest() {
    audio_ = dir_.path() / "visit.mp3";
    write_mp3(audio_, 40);
    // The session that the tests name as the existing one, and the id they expect from a creation.
    api_.add_session("s1");
    // The user's settings name a default template, so that resolving the note defaults ends with
    // t1.
    api_.route("GET", std::string(kStandardTaskTestUserPath),
               {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
    note_ok();
    // context_ was built before this body runs, yet its gate finds this token, because parts_ and
    // the context share the credential slot.
    parts_.provide("tok", api_.base_url());
  }

  // One server-sent event with the status "done" is a complete answer of the note endpoint.
  void note_ok(std::string session = "s1") {
    api_.route("POST", FakeCloudApi::session_path("v2-1", session, "/consult-note"),
               {ScriptedResponse::text("data: {\"status\":\"done\"}\n\n")});
  }

  // No existing session, no chunks and no recovery flag: as it stands the task creates a session
  // and takes the upload road. The tests add fields to steer it elsewhere.
  SessionTask upload_task() {
    SessionTask task;
    task.task_id = "task-1";
    task.audio_path = audio_;
    task.recording_timestamp = "2025-01-15T09:30:00";
    task.timezone = "Europe/Berlin";
    // Normally set when the engine queues the task. These tests bypass the queue, so they set it
    // themselves.
    task.user_generation = 1;
    return task;
  }

  // The counters are fixed at 2 processed and 4 received. The task is a parameter here, so the
  // reference handed to process_standard_task, and the callbacks stored in the task, stay valid
  // until block_on returns.
  TaskOutcome run(SessionTask task) {
    return rt_.block_on([&]() -> awaitable<TaskOutcome> {
      co_return co_await process_standard_task(context_, task, 2, 4);
    });
  }

  // The names in the order they were raised, with the step appended if the payload has one, as in
  // "session_engine:task_failed/upload". One comparison then covers both order and steps.
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (auto& e : events_.entries()) {
      std::string name = e.name;
      if (e.payload.contains("step")) name += "/" + e.payload["step"].get<std::string>();
      out.push_back(name);
    }
    return out;
  }

  // The latest event of that name, or JSON null if there was none. Parsing the dumped payload
  // again sorts its keys, so the expected texts list them alphabetically.
  nlohmann::json last(std::string_view name) const {
    auto named = events_.named(name);
    if (named.empty()) return nullptr;
    return nlohmann::json::parse(named.back().payload.dump());
  }

  std::vector<testing::RecordedRequest> to(std::string_view method, std::string_view path) const {
    return api_.requests_to(method, path);
  }

  // The expected UTC times depend on this zone: 09:30 in January is 08:30 UTC. It is declared
  // first, so it is in force before the other members are built.
  testing::ScopedTimeZone zone_{"Europe/Berlin"};
  FakeCloudApi api_;
  testing::TempDir dir_;
  std::filesystem::path audio_;
  EventLog events_;
  ContextParts parts_;
  // Built from parts_, events_ and api_, so it has to be declared after them.
  EngineContext context_ = parts_.context(events_.sink(), test::trusting(api_.ca_file()));
  testing::LogCapture logs_{"info"};
  // With virtual time, waits between attempts cost no real time, and rt_.now() still shows how
  // long they were. Being the last member, the runtime is destroyed first, while what its tasks
  // use still exists.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
};

TEST_F(SessionTaskTest, UploadRoadEndToEnd) {
  auto outcome = run(upload_task());
  EXPECT_TRUE(outcome.success) << outcome.error;
  EXPECT_EQ(outcome.session_id, "s1");
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{
                "session_engine:processing/creating_session", "session_engine:session_created",
                "session_engine:processing/uploading", "session_engine:processing/triggering_note",
                "session_engine:note_triggered", "session_engine:upload_complete"}));
  // Key for key what the UI gets, with the timestamp as the submitter gave it and not converted.
  EXPECT_EQ(last("session_engine:session_created").dump(),
            R"({"recordingTimestamp":"2025-01-15T09:30:00","sessionId":"s1","taskId":"task-1"})");
  // run() passes 2 as already processed, and this task makes it 3.
  EXPECT_EQ(last("session_engine:upload_complete")["processedTasks"], 3);
  EXPECT_EQ(last("session_engine:upload_complete")["receivedTasks"], 4);

  auto created = to("POST", FakeCloudApi::kCreateSessionPath);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].body, R"({"timezone":"Europe/Berlin"})");
  EXPECT_EQ(created[0].header("Authorization"), "Bearer tok");
  auto patched = to("PATCH", FakeCloudApi::session_path("v1", "s1"));
  ASSERT_EQ(patched.size(), 1u);
  // The timestamp is sent as UTC, without a zone mark, and the duration is absent because this
  // road does not measure it.
  EXPECT_EQ(patched[0].body,
            R"({"created_time_local":"2025-01-15T08:30:00","transcribe_mode":"TRANSCRIBE"})");
  auto uploaded = to("POST", FakeCloudApi::session_path("v1", "s1", "/upload-audio"));
  ASSERT_EQ(uploaded.size(), 1u);
  ASSERT_NE(uploaded[0].part("upload_file"), nullptr);
  // The task names no upload_name, so the audio file's own name is declared.
  EXPECT_EQ(uploaded[0].part("upload_file")->file_name, "visit.mp3");
  auto noted = to("POST", FakeCloudApi::session_path("v2-1", "s1", "/consult-note"));
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].body,
            R"({"generation_method":"TEMPLATE","template_id":"t1","transcribe_mode":"TRANSCRIBE",)"
            R"("addition":"","voice_style":"GOLDILOCKS","brain":"LEFT","platform":"Desktop",)"
            R"("ignore_backup":false})");
  EXPECT_TRUE(logs_.contains(
      "[session_engine] Note generation completed for session s1 \u2014 notifying frontend to "
      "refetch"));
}

// A 500 counts as worth repeating, so the call goes out three times before the task gives up. No
// session exists by then, and neither the outcome nor the event has an id.
TEST_F(SessionTaskTest, CreateSessionFailingThreeTimesEndsTheTaskWithoutSession) {
  api_.route("POST", std::string(FakeCloudApi::kCreateSessionPath),
             {ScriptedResponse::text("down", 500)});
  const auto started = rt_.now();
  auto outcome = run(upload_task());
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error, "Server error (500): down");
  EXPECT_FALSE(outcome.session_id);
  EXPECT_EQ(to("POST", FakeCloudApi::kCreateSessionPath).size(), 3u);
  // The waits between the three attempts add up to at least 20 s on the virtual clock.
  EXPECT_GE(rt_.now() - started, 20s);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"session_engine:processing/creating_session",
                                                     "session_engine:task_failed/create_session"}));
  // The session id is present as null, while the error code, which this step does not set, is left
  // out altogether.
  EXPECT_EQ(last("session_engine:task_failed").dump(),
            R"({"error":"Server error (500): down","sessionId":null,"step":"create_session",)"
            R"("taskId":"task-1","willRetry":false})");
  // "task-1" has no extension, so nothing but the mark is left of it.
  EXPECT_TRUE(
      logs_.contains("[session_engine] Task <redacted> failed at step create_session: Server error "
                     "(500): down"));
}

// A 401 is no failure of the task: the engine asks for a token, waits, and sends the upload again
// with the new one.
TEST_F(SessionTaskTest, UploadUnauthorizedWaitsForATokenAndResends) {
  api_.route("POST", FakeCloudApi::session_path("v1", "s1", "/upload-audio"),
             {ScriptedResponse::json(R"({"detail":"expired"})", 401), ScriptedResponse::json("{}")});
  events_.on_event([&](const EventLog::Entry& e) {
    if (e.name != "session_engine:token_needed") return;
    // The handler only spawns the coroutine and returns. The new token thus arrives one virtual
    // second after the event, while the task is waiting for it.
    rt_.spawn([this]() -> awaitable<void> {
      co_await runtime::sleep(1s);
      parts_.provide("tok-2", api_.base_url());
    });
  });
  auto outcome = run(upload_task());
  EXPECT_TRUE(outcome.success) << outcome.error;
  auto uploads = to("POST", FakeCloudApi::session_path("v1", "s1", "/upload-audio"));
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(uploads[1].header("Authorization"), "Bearer tok-2");
  // Only the first upload answers 401, and the event says why a token is needed.
  EXPECT_EQ(last("session_engine:token_needed").dump(), R"({"reason":"unauthorized"})");
  // The note goes out with the new token.
  auto noted = to("POST", FakeCloudApi::session_path("v2-1", "s1", "/consult-note"));
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].header("Authorization"), "Bearer tok-2");
}

// A 400 would come back the same way, so there is a single attempt, unlike with a 500. The session
// exists already, so outcome and event both name it, and the note is not tried.
TEST_F(SessionTaskTest, UploadRefusedEndsTheTaskAtOnce) {
  api_.route("POST", FakeCloudApi::session_path("v1", "s1", "/upload-audio"),
             {ScriptedResponse::text("bad file", 400)});
  auto outcome = run(upload_task());
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error, "Server error (400): bad file");
  EXPECT_EQ(outcome.session_id, "s1");
  EXPECT_EQ(to("POST", FakeCloudApi::session_path("v1", "s1", "/upload-audio")).size(), 1u);
  EXPECT_EQ(event_names().back(), "session_engine:task_failed/upload");
  EXPECT_EQ(last("session_engine:task_failed")["sessionId"], "s1");
  EXPECT_TRUE(to("POST", FakeCloudApi::session_path("v2-1", "s1", "/consult-note")).empty());
}

// The settings give no default template, so the template list is asked; its only entry, "soap", is
// not taken either. The audio is on the server by then, which is why the task still succeeds.
TEST_F(SessionTaskTest, NoTemplateFailsOnlyTheNote) {
  api_.route("GET", std::string(kStandardTaskTestUserPath), {ScriptedResponse::json(R"({"session_settings":null})")});
  api_.route("GET", std::string(kStandardTaskTestTemplatesPath),
             {ScriptedResponse::json(R"({"templates":[{"id":"a","name":"soap"}]})")});
  auto outcome = run(upload_task());
  EXPECT_TRUE(outcome.success) << outcome.error;
  auto names = event_names();
  // Guards the index below, which would wrap around on a list with fewer than two names.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "session_engine:note_failed");
  EXPECT_EQ(names.back(), "session_engine:upload_complete");
  EXPECT_EQ(last("session_engine:note_failed")["error"], "No template available");
  EXPECT_TRUE(to("POST", FakeCloudApi::session_path("v2-1", "s1", "/consult-note")).empty());
}

TEST_F(SessionTaskTest, ExistingSessionAndUnconvertibleTimeSkipCreationAndCreatedTime) {
  auto task = upload_task();
  task.existing_session_id = "s1";
  // Berlin's clocks went from 02:00 straight to 03:00 that night, so 02:30 has no UTC equivalent.
  task.recording_timestamp = "2025-03-30T02:30:00";  // skipped by the spring change
  auto outcome = run(std::move(task));
  EXPECT_TRUE(outcome.success) << outcome.error;
  EXPECT_TRUE(to("POST", FakeCloudApi::kCreateSessionPath).empty());
  // The creating_session step is missing because the session was handed in.
  EXPECT_EQ(event_names().front(), "session_engine:processing/uploading");
  auto patched = to("PATCH", FakeCloudApi::session_path("v1", "s1"));
  ASSERT_EQ(patched.size(), 1u);
  // The creation time is dropped, but the PATCH is still sent for the transcribe mode.
  EXPECT_EQ(patched[0].body, R"({"transcribe_mode":"TRANSCRIBE"})");
  EXPECT_TRUE(logs_.contains(
      "[session_engine] Failed to convert recording_timestamp '2025-03-30T02:30:00' to UTC"));
}

TEST_F(SessionTaskTest, RecoveryRoadSendsTimesAndDuration) {
  // 2297 * 1152 / 44100 = 60.003 s, so the duration rounds to 60.
  write_mp3(audio_, 2297);  // 60.003 s
  auto task = upload_task();
  task.existing_session_id = "s1";
  task.is_recovery = true;
  auto outcome = run(std::move(task));
  EXPECT_TRUE(outcome.success) << outcome.error;
  EXPECT_EQ(event_names(), (std::vector<std::string>{"session_engine:processing/hardware_transcription",
                                                     "session_engine:upload_complete"}));
  auto sent = to("POST", FakeCloudApi::session_path("v2", "s1", "/hardware-audio-transcription"));
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::pair<std::string, std::string>> fields;
  // A file part is represented by its file name and another part by its content. Sorting
  // afterwards keeps the order of the parts in the body out of the comparison.
  for (auto& part : sent[0].parts) {
    fields.emplace_back(part.name, part.file_name.empty() ? part.content : part.file_name);
  }
  std::sort(fields.begin(), fields.end());
  // The end is the start plus the measured minute: 08:30:00 becomes 08:31:00, both in UTC with
  // milliseconds and a Z.
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"end_time", "2025-01-15T08:31:00.000Z"},
                        {"extension", "mp3"},
                        {"file", "visit.mp3"},
                        {"start_time", "2025-01-15T08:30:00.000Z"}}));
  auto patched = to("PATCH", FakeCloudApi::session_path("v1", "s1"));
  ASSERT_EQ(patched.size(), 1u);
  // Only the duration is patched here; the creation time and transcribe mode belong to the upload
  // road.
  EXPECT_EQ(patched[0].body, R"({"duration":60})");
  EXPECT_TRUE(to("POST", FakeCloudApi::session_path("v2-1", "s1", "/consult-note")).empty());
}

// The service answers with HTTP success but is_success=false, which has to count as a failure all
// the same.
TEST_F(SessionTaskTest, RecoveryFailureAndShortAudio) {
  write_mp3(audio_, 15);  // 0.39 s: no duration update
  api_.route("POST", FakeCloudApi::session_path("v2", "s1", "/hardware-audio-transcription"),
             {ScriptedResponse::json(R"({"is_success":false,"recording_id":""})")});
  auto task = upload_task();
  task.existing_session_id = "s1";
  task.is_recovery = true;
  // Without a timestamp there is no start time, and the end time goes with it even though the
  // audio's length can be measured.
  task.recording_timestamp.reset();
  auto outcome = run(std::move(task));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error, "Transcription failed: server returned is_success=false");
  auto sent = to("POST", FakeCloudApi::session_path("v2", "s1", "/hardware-audio-transcription"));
  ASSERT_EQ(sent.size(), 1u);  // a refusal by the service is not sent again
  EXPECT_EQ(sent[0].part("start_time"), nullptr);
  EXPECT_EQ(sent[0].part("end_time"), nullptr);
  EXPECT_EQ(event_names().back(), "session_engine:task_failed/hardware_transcription");
  // The failed transcription returns before the duration step is reached.
  EXPECT_TRUE(to("PATCH", FakeCloudApi::session_path("v1", "s1")).empty());
}

// A recording whose local copy has a shortened name is uploaded under its own name, on either
// road; a name that is no UTF-8 falls back to the copy's.
TEST_F(SessionTaskTest, TheRecordingsOwnNameIsDeclaredForTheUpload) {
  // 304 bytes, more than the 255 that common file systems allow for one name. The copy below has
  // 230 + 1 + 16 + 4 = 251.
  const std::string own = std::string(300, 'R') + ".mp3";
  const auto shortened = dir_.path() / (std::string(230, 'R') + "~0123456789abcdef.mp3");
  // audio_ no longer exists after this, so the cases have to point their tasks at the shortened
  // file.
  std::filesystem::rename(audio_, shortened);
  struct Case {
    const char* road;
    std::optional<std::string> upload_name;
    std::string declared;
  };
  // The byte 0xFF cannot occur in UTF-8, so the third case falls back to the copy's name, and so
  // does the fourth, which names none.
  const std::vector<Case> cases{{"upload", own, own},
                                {"recovery", own, own},
                                {"upload", std::string("a\xff.mp3"), shortened.filename().string()},
                                {"recovery", std::nullopt, shortened.filename().string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.road) + " " + c.declared.substr(0, 8));
    const bool recovery = std::string_view(c.road) == "recovery";
    auto task = upload_task();
    task.audio_path = shortened;
    task.upload_name = c.upload_name;
    if (recovery) {
      task.existing_session_id = "s1";
      task.is_recovery = true;
    }
    auto outcome = run(std::move(task));
    ASSERT_TRUE(outcome.success) << outcome.error;
    const auto sent =
        recovery ? to("POST", FakeCloudApi::session_path("v2", "s1", "/hardware-audio-transcription"))
                 : to("POST", FakeCloudApi::session_path("v1", "s1", "/upload-audio"));
    ASSERT_FALSE(sent.empty());
    // The two endpoints call the file part differently. The last request is taken because those of
    // earlier cases are still recorded.
    const auto* file = sent.back().part(recovery ? "file" : "upload_file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file_name, c.declared);
  }
}

// The recovery flag needs a session to recover into. Without one the task creates a session and
// uploads as usual, and the mismatch shows only in the log.
TEST_F(SessionTaskTest, RecoveryWithoutSessionTakesTheUploadRoad) {
  auto task = upload_task();
  task.is_recovery = true;
  auto outcome = run(std::move(task));
  EXPECT_TRUE(outcome.success) << outcome.error;
  EXPECT_EQ(to("POST", FakeCloudApi::kCreateSessionPath).size(), 1u);
  EXPECT_TRUE(
      to("POST", FakeCloudApi::session_path("v2", "s1", "/hardware-audio-transcription")).empty());
  EXPECT_TRUE(logs_.contains("has is_recovery=true but no session_id"));
}

// The submitter hears of the audio the moment the service has answered it, before the note or the
// duration goes out, and never for audio the service refused.
TEST_F(SessionTaskTest, TheSubmitterLearnsOfTheAnsweredAudioBeforeAnythingElseOfTheTask) {
  struct Case {
    const char* name;
    bool recovery;
    bool refused;
  };
  const Case cases[] = {
      {"upload answered", false, false},
      {"upload refused", false, true},
      {"transcription answered", true, false},
      {"transcription refused", true, true},
  };
  // 60 s rounds to more than zero, so the recovery cases really do send the PATCH that later_calls
  // counts.
  write_mp3(audio_, 2297);  // long enough for a duration update
  for (const auto& c : cases) {
    const auto audio_path =
        c.recovery ? FakeCloudApi::session_path("v2", "s1", "/hardware-audio-transcription")
                   : FakeCloudApi::session_path("v1", "s1", "/upload-audio");
    // What follows the audio: the note, or on the recovery road the duration update.
    auto later_calls = [&] {
      return c.recovery
                 ? to("PATCH", FakeCloudApi::session_path("v1", "s1")).size()
                 : to("POST", FakeCloudApi::session_path("v2-1", "s1", "/consult-note")).size();
    };
    // Requests of earlier cases stay recorded, so the checks use differences to these counts.
    const auto audio_before = to("POST", audio_path).size();
    const auto later_before = later_calls();
    // Set anew for each case, so a refusal does not carry over to the next one.
    api_.refuse_uploads(c.refused ? std::optional<int>(400) : std::nullopt);
    auto task = upload_task();
    task.existing_session_id = "s1";
    task.is_recovery = c.recovery;
    std::vector<std::string> told;
    std::size_t audio_then = 0;
    std::size_t later_then = 0;
    // The counts are taken inside the callback, at the moment the submitter is told. The captures
    // live in the function stored in the task, which run() keeps until the task has ended.
    task.audio_answered = [&](std::string session) -> awaitable<void> {
      told.push_back(std::move(session));
      audio_then = to("POST", audio_path).size() - audio_before;
      later_then = later_calls() - later_before;
      co_return;
    };
    auto outcome = run(std::move(task));
    EXPECT_EQ(outcome.success, !c.refused) << c.name << ": " << outcome.error;
    if (c.refused) {
      // A refused recording must not be reported, or the submitter would take it as delivered and
      // not send it again.
      EXPECT_TRUE(told.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(told, std::vector<std::string>{"s1"}) << c.name;
    EXPECT_EQ(audio_then, 1u) << c.name;
    // Nothing of the later step had gone out at the time of the report; the next check shows that
    // it did go out afterwards.
    EXPECT_EQ(later_then, 0u) << c.name;
    EXPECT_EQ(later_calls() - later_before, 1u) << c.name << ": the task went on after it";
  }
}

// Adds chunk files and the segment routes to the base fixture. Chunked tasks share its session,
// note route and timestamp, and events and requests are checked in the same way.
class ChunkedTaskTest : public SessionTaskTest {
 protected:
  // Makes one chunk per duration, indexed from 0. The chunk at position missing is listed in the
  // task, but its file is not written; the default, SIZE_MAX, matches no position.
  SessionTask chunked_task(std::vector<float> durations, std::size_t missing = SIZE_MAX) {
    auto task = upload_task();
    std::vector<ChunkFile> chunks;
    for (std::size_t i = 0; i < durations.size(); ++i) {
      auto path = dir_.path() / ("chunk" + std::to_string(i) + ".mp3");
      // Each file has its own content, so a test can tell which chunk a request carried.
      if (i != missing) std::ofstream(path, std::ios::binary) << "chunk-bytes-" << i;
      chunks.push_back({path, i, durations[i]});
    }
    task.chunks = std::move(chunks);
    return task;
  }
  // The three calls of a chunked recording in order: the start, which hands out the id, one
  // transcribe call per chunk, and the finish.
  void segment_routes(std::string recording) {
    api_.route("POST", segment_path("s1"),
               {ScriptedResponse::json(R"({"recording_id":")" + recording + R"("})")});
    api_.route("POST", segment_path("s1", "/" + recording + ":transcribe"),
               {ScriptedResponse::json("{}")});
    api_.route("POST", segment_path("s1", "/" + recording + ":finish"), {ScriptedResponse::text("")});
  }
};

TEST_F(ChunkedTaskTest, ExistingRecordingSkipsTheStart) {
  segment_routes("rec-9");
  auto task = chunked_task({10.4F, 10.4F, 10.4F});
  task.existing_recording_id = "rec-9";
  task.is_recovery = true;  // chunks win over recovery
  task.existing_session_id = "s1";
  auto outcome = run(std::move(task));
  EXPECT_TRUE(outcome.success) << outcome.error;
  // With a recording id at hand the start call is skipped, as it would open a second recording.
  EXPECT_TRUE(to("POST", segment_path("s1")).empty());
  auto chunks = to("POST", segment_path("s1", "/rec-9:transcribe"));
  ASSERT_EQ(chunks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_NE(chunks[i].part("file"), nullptr);
    // The declared name is made from the index, not from the local file, which is called
    // chunk0.mp3 here.
    EXPECT_EQ(chunks[i].part("file")->file_name, "chunk-" + std::to_string(i) + ".mp3");
    EXPECT_EQ(chunks[i].part("file")->content_type, "audio/mpeg");
    EXPECT_EQ(chunks[i].part("file")->content, "chunk-bytes-" + std::to_string(i));
    EXPECT_EQ(chunks[i].part("index")->content, std::to_string(i));
    // Seconds with three decimals.
    EXPECT_EQ(chunks[i].part("duration")->content, "10.400");
  }
  EXPECT_EQ(to("POST", segment_path("s1", "/rec-9:finish")).size(), 1u);
  auto patched = to("PATCH", FakeCloudApi::session_path("v1", "s1"));
  ASSERT_EQ(patched.size(), 1u);
  // 3 * 10.4 = 31.2 s, rounded to 31. The chunked road sends creation time and duration in a
  // single PATCH, without a transcribe mode.
  EXPECT_EQ(patched[0].body, R"({"created_time_local":"2025-01-15T08:30:00","duration":31})");
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"session_engine:processing/chunked_start_segment",
                                      "session_engine:processing/triggering_note",
                                      "session_engine:note_triggered",
                                      "session_engine:upload_complete"}));
  EXPECT_TRUE(logs_.contains(
      "[session_engine] chunked task <redacted> (session s1) reusing existing recording_id=rec-9"));
}

// A device recording's task is named after the recording, and its audio file too: either may
// be a patient's name, which no line at info or above (those reach the crash service) shows, on
// any road, whether the task succeeds or fails.
TEST_F(ChunkedTaskTest, ARecordingsNameIsInNoLineAtInfoOrAbove) {
  // Has a non-ASCII letter, spaces and a date, so a redaction that only cuts at one of these would
  // be noticed.
  const std::string name = "M\u00fcller Anna 1957-03-02.mp3";
  const auto audio = dir_.path() / name;
  segment_routes("r1");
  struct Case {
    const char* road;
    // Applied last, after the common fields are set, so that a case can replace fields, files or
    // routes.
    std::function<void(SessionTask&)> shape;
    bool succeeds;
  };
  // The order matters, since routes stay changed once a case has replaced them. The two cases that
  // break a route come last, and the refused upload precedes the failing creation because it still
  // needs a session.
  const std::vector<Case> cases{
      {"upload", [](SessionTask&) {}, true},
      {"chunked", [this](SessionTask& t) { t.chunks = chunked_task({5.0F, 5.0F}).chunks; }, true},
      {"recovery of audio without frames",
       [&](SessionTask& t) {
         // Overwrites the audio with text that has no MP3 frames. The duration cannot be found,
         // which leads to the warning that would name the file, yet the recovery succeeds.
         std::ofstream(audio, std::ios::binary) << "no frames here";
         t.existing_session_id = "s1";
         t.is_recovery = true;
       },
       true},
      {"recovery without session", [](SessionTask& t) { t.is_recovery = true; }, true},
      {"chunk missing",
       [this](SessionTask& t) { t.chunks = chunked_task({5.0F, 5.0F, 5.0F}, 2).chunks; }, false},
      {"upload refused",
       [this](SessionTask&) {
         api_.route("POST", FakeCloudApi::session_path("v1", "s1", "/upload-audio"),
                    {ScriptedResponse::text("bad file", 400)});
       },
       false},
      {"no session",
       [this](SessionTask&) {
         api_.route("POST", std::string(FakeCloudApi::kCreateSessionPath),
                    {ScriptedResponse::text("down", 500)});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    // Written afresh for each case, because one of them replaces the content.
    write_mp3(audio, 40);
    auto task = upload_task();
    task.task_id = name;
    task.audio_path = audio;
    task.upload_name = name;
    c.shape(task);
    EXPECT_EQ(run(std::move(task)).success, c.succeeds);
  }
  // These lines have to be present, or the search for the name below would pass on an empty log.
  EXPECT_TRUE(logs_.contains("[session_engine] Processing task <redacted>.mp3"));
  EXPECT_TRUE(logs_.contains("[session_engine] Task <redacted>.mp3 failed at step upload"));
  EXPECT_TRUE(logs_.contains("mp3_duration failed for <redacted>.mp3"));
  // Searched for piece by piece, so that a partly redacted name is found too.
  for (const char* part : {"M\u00fcller", "Anna", "1957-03-02"}) {
    EXPECT_EQ(logs_.first_mention(part, log::Level::info), std::nullopt) << part;
  }
}

// The chunks are read as their turn comes: the recording is started, chunks 0 and 1 are sent, and
// the task stops at the unreadable third. The finish is not sent for an incomplete recording.
TEST_F(ChunkedTaskTest, MissingChunkEndsTheTaskBeforeTheFinish) {
  segment_routes("r1");
  auto outcome = run(chunked_task({5.0F, 5.0F, 5.0F}, 2));
  EXPECT_FALSE(outcome.success);
  // The text after the prefix is the system's message for a missing file.
  EXPECT_EQ(outcome.error, "chunk_read_failed_No such file or directory");
  EXPECT_EQ(outcome.session_id, "s1");
  EXPECT_EQ(to("POST", segment_path("s1")).size(), 1u);
  EXPECT_EQ(to("POST", segment_path("s1", "/r1:transcribe")).size(), 2u);
  EXPECT_TRUE(to("POST", segment_path("s1", "/r1:finish")).empty());
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"session_engine:processing/creating_session",
                                      "session_engine:session_created",
                                      "session_engine:processing/chunked_start_segment",
                                      "session_engine:task_failed/chunked_read"}));
  // Unlike the events of the upload road, this one has an errorCode.
  EXPECT_EQ(last("session_engine:task_failed").dump(),
            R"({"error":"chunk_read_failed_No such file or directory","errorCode":)"
            R"("CHUNKED_READ_FAILED","sessionId":"s1","step":"chunked_read","taskId":"task-1",)"
            R"("willRetry":false})");
}

TEST_F(ChunkedTaskTest, FinishFailureIsReportedWithoutAPromisedRetry) {
  segment_routes("r1");
  api_.route("POST", segment_path("s1", "/r1:finish"), {ScriptedResponse::text("nope", 400)});
  // An empty list still counts as chunked, so the task goes from the start call straight to the
  // finish under test.
  auto outcome = run(chunked_task({}));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error, "Server error (400): nope");
  auto failed = last("session_engine:task_failed");
  EXPECT_EQ(failed["step"], "chunked_finish");
  EXPECT_EQ(failed["errorCode"], "CHUNKED_FINISH_FAILED");
  EXPECT_EQ(failed["willRetry"], false);
  // The session is not updated for a recording that was not finished.
  EXPECT_TRUE(to("PATCH", FakeCloudApi::session_path("v1", "s1")).empty());
}

TEST_F(ChunkedTaskTest, SignedOutBeforeTheNoteSkipsItButSucceeds) {
  segment_routes("r1");
  // The cached defaults spare the note step its requests for settings and templates, so the
  // sign-out below hits the trigger itself.
  rt_.block_on([&]() -> awaitable<void> {
    auto cache = co_await context_.note_defaults->write();
    *cache = NoteDefaults{"t1", std::nullopt, std::nullopt};
  });
  events_.on_event([&](const EventLog::Entry& e) {
    // Signs out exactly between the finished recording and the note.
    if (e.name == "session_engine:processing" && e.payload["step"] == "triggering_note")
      parts_.clear();
  });
  auto task = chunked_task({0.0F});
  task.existing_session_id = "s1";
  task.recording_timestamp.reset();
  auto outcome = run(std::move(task));
  EXPECT_TRUE(outcome.success) << outcome.error;
  // Nothing to set: no duration and no creation time.
  EXPECT_TRUE(to("PATCH", FakeCloudApi::session_path("v1", "s1")).empty());
  // The missing sign-in ends only the note.
  EXPECT_EQ(last("session_engine:note_failed")["error"], "auth_unavailable");
  EXPECT_EQ(event_names().back(), "session_engine:upload_complete");
  EXPECT_TRUE(to("POST", FakeCloudApi::session_path("v2-1", "s1", "/consult-note")).empty());
  // For the note alone no token is asked for, so the task does not stay waiting after a sign-out.
  EXPECT_TRUE(events_.named("session_engine:token_needed").empty());
}

// A coroutine with parameters by value: the text lives in its frame, and the callbacks can be
// plain lambdas. An awaitable does not run until it is awaited, so an entry in reports also shows
// that the task awaited the report. The vector has to outlive the task.
awaitable<void> note_progress(std::vector<std::string>* reports, std::string what) {
  reports->push_back(std::move(what));
  co_return;
}

TEST_F(ChunkedTaskTest, ProgressFollowsTheServersAnswersAndANewRecordingGetsEveryChunk) {
  segment_routes("r1");
  std::vector<std::string> reports;
  auto task = chunked_task({1.0F, 1.0F, 1.0F});
  // Answered in some other recording: the new one needs them all.
  task.answered_chunks = {0, 1};
  const auto transcribe = segment_path("s1", "/r1:transcribe");
  // Called here because the session is created by this task; the next test, with an existing one,
  // expects no such report.
  task.chunked_progress.session_created = [&](std::string id) {
    return note_progress(&reports, "session " + id);
  };
  task.chunked_progress.recording_started = [&](std::string id) {
    return note_progress(&reports, "recording " + id);
  };
  task.chunked_progress.chunk_answered = [&](std::uint64_t index) {
    // Reported only after the server's answer: the chunk's request is in.
    return note_progress(&reports, "chunk " + std::to_string(index) + " after " +
                                       std::to_string(to("POST", transcribe).size()) + " sent");
  };
  auto outcome = run(std::move(task));
  EXPECT_TRUE(outcome.success) << outcome.error;
  // The count rises in step with the index, so a chunk's report comes before the next chunk is
  // sent.
  EXPECT_EQ(reports, (std::vector<std::string>{"session s1", "recording r1", "chunk 0 after 1 sent",
                                               "chunk 1 after 2 sent", "chunk 2 after 3 sent"}));
  EXPECT_EQ(to("POST", transcribe).size(), 3u);
}

// A task that resumes: of three chunks the server holds 0 and 2, so only 1 is sent, followed by
// the finish.
TEST_F(ChunkedTaskTest, ChunksTheExistingRecordingHoldsAreNotSentAgainButCountForTheDuration) {
  segment_routes("rec-9");
  std::vector<std::string> reports;
  auto task = chunked_task({10.4F, 10.4F, 10.4F});
  task.existing_session_id = "s1";
  task.existing_recording_id = "rec-9";
  task.answered_chunks = {0, 2};
  task.chunked_progress.session_created = [&](std::string id) {
    return note_progress(&reports, "session " + id);
  };
  task.chunked_progress.recording_started = [&](std::string id) {
    return note_progress(&reports, "recording " + id);
  };
  task.chunked_progress.chunk_answered = [&](std::uint64_t index) {
    return note_progress(&reports, "chunk " + std::to_string(index));
  };
  auto outcome = run(std::move(task));
  EXPECT_TRUE(outcome.success) << outcome.error;
  EXPECT_TRUE(to("POST", segment_path("s1")).empty());
  auto sent = to("POST", segment_path("s1", "/rec-9:transcribe"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].part("index")->content, "1");
  EXPECT_EQ(sent[0].part("file")->content, "chunk-bytes-1");
  // Session and recording came with the task and the other chunks were answered earlier, so only
  // chunk 1 is news to the submitter.
  EXPECT_EQ(reports, std::vector<std::string>{"chunk 1"});
  EXPECT_EQ(to("POST", segment_path("s1", "/rec-9:finish")).size(), 1u);
  auto patched = to("PATCH", FakeCloudApi::session_path("v1", "s1"));
  ASSERT_EQ(patched.size(), 1u);
  // The duration covers the whole recording: 31 from all three chunks, not 10 from the one sent
  // now.
  EXPECT_EQ(patched[0].body, R"({"created_time_local":"2025-01-15T08:30:00","duration":31})");
  EXPECT_TRUE(logs_.contains("chunk 2 was answered before"));
}

TEST(ChunkDurationTest, TotalSeconds) {
  auto chunks = [](std::vector<float> durations) {
    std::vector<ChunkFile> out;
    // Path and index play no part in the sum, so they are placeholders.
    for (float d : durations) out.push_back({"x", 0, d});
    return out;
  };
  EXPECT_EQ(total_chunk_seconds(chunks({10.4F, 10.4F, 10.4F})), 31u);
  // The sum is rounded, not its parts: 0.25 + 0.25 = 0.5 gives 1, whereas rounding each first
  // would give 0.
  EXPECT_EQ(total_chunk_seconds(chunks({0.25F, 0.25F})), 1u);
  // A negative total becomes 0 instead of wrapping to a huge unsigned number.
  EXPECT_EQ(total_chunk_seconds(chunks({-3.0F})), 0u);
  EXPECT_EQ(total_chunk_seconds(chunks({})), 0u);
  // A half goes up to the next whole second.
  EXPECT_EQ(rounded_seconds(59.5), 60u);
  EXPECT_EQ(rounded_seconds(0.4), 0u);
  EXPECT_EQ(rounded_seconds(-2.0), 0u);
}

}  // namespace
}  // namespace tavio::app::engine
