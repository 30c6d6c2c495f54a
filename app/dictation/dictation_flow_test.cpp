// A whole dictation against a scripted recorder, the simulated desktop and a real HTTPS
// transcription double: start refusals, the stop's state and final-chunk tables, cancel, the
// prime, and the chunk timer on virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dictation/desktop/port_desktop.h"
#include "app/dictation/desktop/sim_desktop_port.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/dictation_state.h"
#include "app/dictation/wav_join.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/local_http_server.h"
#include "testing/log_capture.h"

namespace tavio::app::dictation {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using nlohmann::json;
using S = DictationPipelineState;
using testing::LocalHttpServer;
using testing::ScriptedResponse;

// 16 kHz mono 16-bit PCM: 32 bytes a millisecond.
DictationAudio wav(std::uint64_t ms, char fill = 1) {
  std::string data(ms * 32, fill);
  // The four zeros hold the place of the RIFF size, which is known only once the data is appended.
  // This text is 16 bytes, so the sample rate written below lands at byte 24 and the audio starts
  // at byte 44.
  std::string out = "RIFF0000WAVEfmt ";
  // Shifts write the low byte first, as WAV requires, whatever the byte order of the machine.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto put16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  // The format block: 16 bytes long, PCM, one channel, 16000 samples a second, 32000 bytes a
  // second, 2 bytes a sample frame, 16 bits a sample. Rate and byte rate must agree with the 32
  // bytes a millisecond above, or the durations the tests expect no longer hold.
  put32(16);
  put16(1);
  put16(1);
  put32(16000);
  put32(32000);
  put16(2);
  put16(16);
  out += "data";
  put32(static_cast<std::uint32_t>(data.size()));
  out += data;
  // The RIFF size leaves out the first 8 bytes. For wav(100) the data is 3200 bytes and the whole
  // 3244, so 3236 is stored.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(((out.size() - 8) >> (8 * i)) & 0xff);
  return DictationAudio{out, ms, runtime::wall_now()};
}

// Answers each recorder call from the fields below and notes its name in `calls`, so a test can
// compare which calls came and in what order. The mutex guards both, as the runtime's threads call
// in while the test thread changes the script.
class ScriptedRecorder final : public DictationRecorder {
 public:
  // Runs `f` under the mutex and hands back its result. The mutex is not recursive: `f` must not
  // call note() or taken_calls(), which lock it themselves. That is why the overrides note the
  // call first and only then enter here.
  template <typename F>
  std::invoke_result_t<F&> locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
  awaitable<std::expected<void, std::string>> start() override {
    note("start");
    co_return locked([&] { return start_result; });
  }
  awaitable<std::expected<std::optional<DictationAudio>, std::string>> drain_chunk() override {
    note("drain");
    // The return type is spelled out because the two returns have different types, which a lambda
    // cannot deduce.
    co_return locked([&]() -> std::expected<std::optional<DictationAudio>, std::string> {
      // A script that has run out means success without audio, not an error, so a chunk timer may
      // tick more often than a test has scripted.
      if (drains.empty()) return std::optional<DictationAudio>{};
      auto next = std::move(drains.front());
      drains.pop_front();
      return next;
    });
  }
  awaitable<std::expected<DictationAudio, std::string>> stop() override {
    note("stop");
    co_return locked([&] { return stop_result; });
  }
  awaitable<std::expected<void, std::string>> cancel() override {
    note("cancel");
    co_return locked([&] { return cancel_result; });
  }
  awaitable<void> start_visualizer(const shell::AppHandle&) override {
    note("visualizer start");
    co_return;
  }
  awaitable<void> stop_visualizer() override {
    note("visualizer stop");
    co_return;
  }
  void on_device_lost(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex);
    lost = std::move(handler);
  }
  // What the capture does when its device goes away.
  void lose_device(const std::string& reason) {
    // The handler is copied under the lock and called after it is released. Losing the device
    // leads to cancel() on this recorder, which takes the same mutex; calling with the lock held
    // could deadlock.
    std::function<void(const std::string&)> tell;
    {
      std::lock_guard lock(mutex);
      tell = lost;
    }
    // Calling an empty std::function throws, so a loss before a handler is registered does
    // nothing.
    if (tell) tell(reason);
  }

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Empties the list as it returns it: each comparison covers just the calls since the last one.
  // Tests also call it with the result ignored, to drop the calls of a start they are not
  // checking.
  std::vector<std::string> taken_calls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::expected<void, std::string> start_result{};
  std::deque<std::expected<std::optional<DictationAudio>, std::string>> drains;
  // Unlike `drains`, the scripted results are not used up: each stop answers the same until a test
  // sets another. The default second of audio is where a durationMs of 1000 comes from.
  std::expected<DictationAudio, std::string> stop_result = wav(1000);
  std::expected<void, std::string> cancel_result{};
  std::function<void(const std::string&)> lost;
};

constexpr std::int64_t kEditor = 7;

// Wires a real manager to the scripted recorder, the simulated desktop and the HTTPS double. SetUp
// leaves it unconfigured, with the editor window in front and "hello world" as the service's
// answer, so a test of a normal dictation calls configure() first.
class DictationFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder builder;
    // The test keeps its own pointers to the two states the app manages, so it can read what a
    // dictation stored through the app handle.
    builder.manage(transcript).manage(target_state);
    auto backend = std::make_unique<shell::HeadlessBackend>();
    // Taken before the backend is moved into the build: the run needs a reference to the same
    // object afterwards.
    auto* headless = backend.get();
    auto built = builder.build(shell::test::context({shell::test::window("main")}), std::move(backend));
    ASSERT_TRUE(built.has_value());
    run = std::make_unique<shell::HeadlessRun>(std::move(*built), *headless);
    app = run->app();
    for (auto name : {"dictation:processing", "dictation:result", "ERROR"}) {
      // Events arrive on another thread, hence the lock. Each is kept as its name, a space and its
      // JSON, so a single string comparison checks both.
      app.listen(name, [this](const shell::Event& e) {
        std::lock_guard lock(events_mutex);
        events.push_back(e.name + " " + e.payload.dump());
      });
    }
    // The double's own CA file lets the client accept its certificate; the requests go through
    // real TLS.
    manager = std::make_shared<DictationManager>(std::make_shared<DictationServices>(
        DictationServicesOptions{.request_timeout = 5s, .ca_file = server.ca_file(), .make_runtime = {}}));
    manager->set_recorder(recorder);
    port->add_window({{kEditor, 4242, "Gedit"}, "gedit", true, true, ""});
    port->activate(kEditor);
    manager->set_desktop(std::make_shared<PortDesktop>(port, 1));
    server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::json(R"({"text":"hello world"})"));
  }

  void configure(bool with_token = true) {
    DictationConfig config;
    config.transcription_base_url = server.base_url();
    if (with_token) config.auth_token = "tok";
    config.languages = {"en"};
    rt.block_on(manager->apply_config(config));
  }
  // The transcription requests (the warm-up's HEAD requests left out).
  std::vector<testing::RecordedRequest> posts() {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.method == "POST") out.push_back(std::move(r));
    }
    return out;
  }
  std::expected<DictationIds, std::string> start() { return rt.block_on(manager->start(app)); }
  DictationResult stop() { return rt.block_on(manager->stop_with_events(app)); }
  // Waits for `count` events at most 500 × 5 ms, 2.5 s in all, then returns what there is. A short
  // list is possible, so callers compare the size or the whole content. With 0 it returns at once.
  std::vector<std::string> taken_events(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(events_mutex);
        if (events.size() >= count) return std::exchange(events, {});
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(events_mutex);
    return std::exchange(events, {});
  }

  // Members are destroyed in reverse order: the fixture lets go of the manager first, then the
  // run, the runtime, and the server last. Keep the server and the runtime above what uses them.
  LocalHttpServer server{LocalHttpServer::Scheme::https};
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 2}};
  std::shared_ptr<LastTranscriptState> transcript = std::make_shared<LastTranscriptState>();
  std::shared_ptr<DictationTargetState> target_state = std::make_shared<DictationTargetState>();
  // Before the run: its thread may still deliver an event while the fixture is torn down.
  std::mutex events_mutex;
  std::vector<std::string> events;
  std::unique_ptr<shell::HeadlessRun> run;
  shell::AppHandle app;
  std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>();
  std::shared_ptr<SimDesktopPort> port = std::make_shared<SimDesktopPort>();
  std::shared_ptr<DictationManager> manager;
};

TEST_F(DictationFlow, StartRefusalsLeaveTheStatesTheTableGives) {
  testing::LogCapture logs;
  // Not configured: IDLE again, new ids kept, recorder never asked.
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Dictation not configured - missing transcription settings");
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  const auto kept = manager->get_current_dictation_ids();
  ASSERT_TRUE(kept);
  // The text form of a version 4 UUID: 36 characters, with the version digit after 8 + 1 + 4 + 1 =
  // 14 others.
  EXPECT_EQ(kept->dictation_id.size(), 36u);
  EXPECT_EQ(kept->dictation_id[14], '4');
  EXPECT_TRUE(recorder->taken_calls().empty());

  configure();
  recorder->start_result = std::unexpected(std::string("ChannelClosed"));
  refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to start recording: ChannelClosed");
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  // The visualizer is started only after the recorder has started, so a refused start leaves
  // nothing of it to stop.
  EXPECT_EQ(recorder->taken_calls(), std::vector<std::string>{"start"});

  recorder->start_result = {};
  auto first = start();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(manager->pipeline_state(), S::RECORDING);
  EXPECT_EQ(recorder->taken_calls(), (std::vector<std::string>{"start", "visualizer start"}));
  // The target is the window in front at the start.
  ASSERT_TRUE(target_state->get());
  EXPECT_EQ(target_state->get()->window, kEditor);
  EXPECT_EQ(target_state->get()->executable_name, "gedit");

  // A second start while recording is refused without touching the running dictation: its ids,
  // compared below, are still the first ones.
  auto busy = start();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Dictation pipeline busy - previous dictation still processing");
  EXPECT_TRUE(logs.contains("[Dictation] [DictationManager] Pipeline busy (state=1), rejecting start"));
  EXPECT_EQ(manager->get_current_dictation_ids()->dictation_id, first->dictation_id);

  ASSERT_TRUE(rt.block_on(manager->cancel()));
  // Read after the cancel, so that the step of one can come from the second start alone.
  const auto before = manager->session_counter();
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_EQ(manager->session_counter(), before + 1);
  EXPECT_NE(second->dictation_id, first->dictation_id);
  EXPECT_NE(second->dictation_recording_id, first->dictation_recording_id);
  rt.block_on(manager->cancel());
}

TEST_F(DictationFlow, AStopTranscribesInsertsIntoTheTargetAndRestoresTheClipboard) {
  testing::LogCapture logs;
  configure();
  // Known text on the clipboard beforehand: the paste path overwrites it with the transcript for a
  // while, and only a restore can bring it back.
  port->sim_clipboard().set_content({std::string("user clipboard"), false});
  // A text field without a direct edit: the paste path.
  port->add_window({{9, 5150, "Scratchpad"}, "scratchpad", false, true, ""});
  port->activate(9);
  ASSERT_TRUE(start());
  // The user switched to another window before stopping: the text still goes to the target.
  port->activate(kEditor);
  // Must be read before the stop, which clears the ids once it succeeds; the events are checked
  // against them further down.
  auto ids = manager->get_current_dictation_ids();
  auto result = stop();
  ASSERT_TRUE(std::holds_alternative<DictationResult::Success>(result.value)) << result.debug_text();
  EXPECT_EQ(std::get<DictationResult::Success>(result.value).text, "hello world");
  EXPECT_EQ(std::get<DictationResult::Success>(result.value).duration_ms, 1000u);
  EXPECT_EQ(port->window_text(9), "hello world");
  EXPECT_EQ(port->window_text(kEditor), "");
  EXPECT_EQ(port->sim_clipboard().content().text, "user clipboard");
  EXPECT_EQ(transcript->get(), "hello world");
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  EXPECT_FALSE(manager->get_current_dictation_ids());

  auto seen = taken_events(2);
  ASSERT_EQ(seen.size(), 2u);
  json processing = {{"dictationId", ids->dictation_id},
                     {"dictationRecordingId", ids->dictation_recording_id}};
  // Comparing dumps works because nlohmann::json sorts object keys, so the order in which they are
  // added here does not matter.
  json result_event = processing;
  result_event["result"] = {{"type", "success"}, {"text", "hello world"}, {"durationMs", 1000}};
  EXPECT_EQ(seen[0], "dictation:processing " + processing.dump());
  EXPECT_EQ(seen[1], "dictation:result " + result_event.dump());
  const auto requests = posts();
  const auto& request = requests.at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_TRUE(logs.contains("[Dictation] Native dictation completed: Success (len=11, 1000ms)"));
  // The log gives the length only, 11 for "hello world". Both checks together show that the
  // dictation was logged, but not its words.
  EXPECT_FALSE(logs.contains("hello world")) << "the dictated text is never logged";
  EXPECT_TRUE(logs.contains("[Dictation] [text_insertion] Inserting 11 chars into external app"));
  EXPECT_TRUE(logs.contains("[Dictation] [text_insertion] Completed via clipboard-paste in "));
}

// Goes through a stop in each pipeline state and through two failures of a recording one. The
// cases share one manager, so each has to leave it IDLE, or the next start is refused as busy.
TEST_F(DictationFlow, StopStateTable) {
  testing::LogCapture logs;
  configure();
  // IDLE: NoAudio, both events all the same, the recorder untouched.
  auto idle = stop();
  EXPECT_EQ(idle.serialize().dump(), R"({"type":"noAudio"})");
  EXPECT_TRUE(logs.contains("[Dictation] [DictationManager] Stop called but pipeline was idle (already cancelled?)"));
  auto seen = taken_events(2);
  // With no dictation there are no ids, and the payloads leave the keys out rather than sending
  // empty ones.
  EXPECT_EQ(seen, (std::vector<std::string>{"dictation:processing {}",
                                            R"(dictation:result {"result":{"type":"noAudio"}})"}));
  EXPECT_TRUE(recorder->taken_calls().empty());

  // PROCESSING: skipped at once, no events.
  manager->store_state(S::PROCESSING);
  EXPECT_EQ(stop().serialize().dump(), R"({"type":"noAudio"})");
  EXPECT_TRUE(logs.contains("stop_with_events called while another stop is already processing"));
  // The same state reached without the events: stop_and_transcribe has a check of its own, which
  // logs the state's number, 2 for PROCESSING.
  EXPECT_EQ(rt.block_on(manager->stop_and_transcribe(app)).serialize().dump(), R"({"type":"noAudio"})");
  EXPECT_TRUE(logs.contains("Stop called but pipeline in unexpected state: 2"));
  // The state was forced and no stop is running that would reset it, so the test puts it back
  // itself.
  manager->store_state(S::IDLE);

  // The recorder gone: an error with its code, the visualiser stopped, IDLE afterwards.
  ASSERT_TRUE(start());
  recorder->taken_calls();
  recorder->stop_result = std::unexpected(std::string("ChannelClosed"));
  auto failed = stop();
  // serialize() lists the type first, in a key order of its own, unlike the sorted event payloads.
  // These literals depend on that order.
  EXPECT_EQ(failed.serialize().dump(),
            R"({"type":"error","reason":"Failed to stop recording: ChannelClosed","errorCode":"DICTATION_STOP_RECORDING_FAILED"})");
  EXPECT_EQ(recorder->taken_calls(), (std::vector<std::string>{"stop", "visualizer stop"}));
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  // Ends the chunk timer by hand before the next start, so no timer of this failed dictation is
  // left beside the new one.
  rt.block_on(manager->abort_chunk_timer());

  // No token: the chunk timer already stopped, then the configuration error.
  ASSERT_TRUE(start());
  recorder->stop_result = wav(300);
  // Applying a configuration replaces the old one whole: the token is gone even though the
  // recording began with it. The stop reads the settings at its own time, not those of the start.
  DictationConfig no_token;
  no_token.transcription_base_url = server.base_url();
  rt.block_on(manager->apply_config(no_token));
  EXPECT_EQ(stop().serialize().dump(),
            R"({"type":"error","reason":"Transcription not configured","errorCode":"DICTATION_NOT_CONFIGURED"})");
  EXPECT_FALSE(manager->take_chunk_timer_handle());
}

TEST_F(DictationFlow, FinalChunkTable) {
  configure();
  struct Case {
    std::string name;
    std::uint64_t final_ms;
    bool empty_bytes;
    std::string answer;        // the service's body
    std::string earlier_text;  // an intermediate chunk's text already recorded
    std::string expected;      // the result's wire form
  };
  // The limit for the final audio is 100 ms, inclusive. In the row with earlier words the 50 ms
  // are not sent, yet the dictation succeeds with the text already held. " kept " comes through
  // with its spaces: blankness is tested, but the text is not trimmed. The last row's em space
  // shows that Unicode spaces count as blank too.
  const std::vector<Case> cases{
      {"100 ms is transcribed", 100, false, R"({"text":"a"})", "", R"({"type":"success","text":"a","durationMs":100})"},
      {"99 ms is too short", 99, false, R"({"text":"a"})", "", R"({"type":"noAudio"})"},
      {"no bytes is too short", 5000, true, R"({"text":"a"})", "", R"({"type":"noAudio"})"},
      {"short final audio still delivers earlier chunks", 50, false, R"({"text":"x"})", "earlier words",
       R"({"type":"success","text":"earlier words","durationMs":50})"},
      {"blank processed falls back to text", 500, false, R"({"text":" kept ","processed":"   "})", "",
       R"({"type":"success","text":" kept ","durationMs":500})"},
      {"processed wins", 500, false, R"({"text":"raw","processed":"Clean."})", "",
       R"({"type":"success","text":"Clean.","durationMs":500})"},
      {"blank text is empty", 500, false, "{\"text\":\"\\u2003 \"}", "", R"({"type":"emptyTranscription"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::json(c.answer));
    const auto requests_before = posts().size();
    ASSERT_TRUE(start());
    if (!c.earlier_text.empty()) {
      rt.block_on([&]() -> awaitable<void> {
        // The write access lasts until this coroutine ends, so it is released before stop() needs
        // the accumulator. dispatch_chunk() gives the index the text is recorded under, as for a
        // chunk really sent.
        auto acc = co_await manager->accumulator().write();
        acc->record_chunk_text(acc->dispatch_chunk(), c.earlier_text);
      });
    }
    auto audio = wav(c.final_ms);
    // Only the bytes go; duration_ms still says 5000. The row shows that empty audio is refused
    // whatever length it claims.
    if (c.empty_bytes) audio.wav_bytes.clear();
    recorder->stop_result = audio;
    transcript->set(std::nullopt);
    EXPECT_EQ(stop().serialize().dump(), c.expected);
    // Repeats the rule of the table: 100 ms sends one request, 99 ms or no bytes sends none.
    // Counting from requests_before keeps the earlier rows out.
    const bool sent = c.final_ms >= 100 && !c.empty_bytes;
    EXPECT_EQ(posts().size(), requests_before + (sent ? 1 : 0));
    EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  }
}

TEST_F(DictationFlow, TranscriptionFailureAndCancelDuringTheRequest) {
  testing::LogCapture logs;
  configure();
  // The refusal's body carries a name on purpose, as a service's reply might: the checks below
  // want it in the UI's reason and in no log record.
  server.on("POST", "/transcribe-chunk-dictation",
            ScriptedResponse::text("no token for Jane Roe", 401));
  ASSERT_TRUE(start());
  auto failed = stop();
  ASSERT_TRUE(std::holds_alternative<DictationResult::Error>(failed.value)) << failed.debug_text();
  const auto& error = std::get<DictationResult::Error>(failed.value);
  EXPECT_TRUE(error.reason.starts_with("Transcription failed: "));
  EXPECT_TRUE(error.error_code.has_value());
  // The UI's reason keeps the whole reply; no log line (they reach the crash service) has it.
  EXPECT_NE(error.reason.find("no token for Jane Roe"), std::string::npos) << error.reason;
  EXPECT_TRUE(logs.contains("Native dictation completed: Error"));
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("Jane Roe"), std::string::npos) << record.message;
  }

  // A cancel while the request is in flight: the answer is discarded, nothing inserted.
  server.on("POST", "/transcribe-chunk-dictation",
            ScriptedResponse::json(R"({"text":"late"})").with_delay(400ms));
  // A value the late answer would overwrite, so that an unchanged transcript proves the discard.
  transcript->set(std::string("previous"));
  ASSERT_TRUE(start());
  // Spawned rather than blocked on, so that the test thread is free to cancel while the request is
  // under way.
  auto stopping = rt.spawn(manager->stop_and_transcribe(app));
  // Waits up to 1 s for the second request, the refused dictation above having made the first.
  // Cancelling earlier could hit the stop before it has sent anything; the 400 ms delay of the
  // answer leaves room for the cancel to come first.
  for (int i = 0; i < 200 && posts().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(rt.block_on(manager->cancel()));
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  auto result = rt.block_on(stopping.join());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->serialize().dump(), R"({"type":"noAudio"})");
  EXPECT_TRUE(logs.contains("Pipeline cancelled during transcription, discarding result"));
  // The guard resets the pipeline only from PROCESSING. Here the cancel has already set IDLE, 0,
  // so it keeps its hands off; an unconditional reset could wipe the state of a dictation started
  // since.
  EXPECT_TRUE(logs.contains("ResetGuard skipped reset (state=0, expected PROCESSING)"));
  EXPECT_EQ(transcript->get(), "previous");
  EXPECT_EQ(port->window_text(kEditor), "");
}

// A microphone lost mid-dictation ends the dictation at once with its error outcome, instead
// of leaving the user dictating into nothing.
TEST_F(DictationFlow, ALostMicrophoneEndsTheDictationWithItsErrorOutcome) {
  configure();
  auto ids = start();
  ASSERT_TRUE(ids) << ids.error();
  recorder->taken_calls();
  recorder->lose_device("The device is no longer available");
  // Two events are expected, the error for the user and then the result that closes the dictation.
  // No dictation:processing comes first, since nothing is transcribed.
  const auto seen = taken_events(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0],
            R"(ERROR {"error_code":"AUDIO_DEVICE_LOST","message":"[Dictation] The microphone was )"
            R"(lost: The device is no longer available"})");
  EXPECT_TRUE(seen[1].starts_with("dictation:result ")) << seen[1];
  for (const std::string& part :
       {std::string(R"("type":"error")"), std::string(R"("errorCode":"AUDIO_DEVICE_LOST")"),
        ids->dictation_id}) {
    EXPECT_NE(seen[1].find(part), std::string::npos) << part << " in " << seen[1];
  }
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  EXPECT_FALSE(manager->get_current_dictation_ids());
  // Looks for the cancel anywhere in the list: the test does not fix its place among the other
  // calls.
  const auto calls = recorder->taken_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "cancel"), calls.end());
  EXPECT_TRUE(posts().empty()) << "nothing of the lost recording is sent";

  // The key's release finds nothing left to stop, and the next dictation starts.
  EXPECT_EQ(stop().serialize().dump(), R"({"type":"noAudio"})");
  ASSERT_TRUE(start());
}

TEST_F(DictationFlow, CancelTable) {
  testing::LogCapture logs;
  // Nothing ever started: succeeds, IDLE.
  ASSERT_TRUE(rt.block_on(manager->cancel()));
  // Even with nothing running, the visualizer is stopped and the recorder told to cancel, in this
  // order.
  EXPECT_EQ(recorder->taken_calls(), (std::vector<std::string>{"visualizer stop", "cancel"}));

  configure();
  ASSERT_TRUE(start());
  // Gives the accumulator a text and moves its index to 1, so that the empty text and index 0
  // after the cancel show a real reset.
  rt.block_on([&]() -> awaitable<void> {
    auto acc = co_await manager->accumulator().write();
    acc->record_chunk_text(acc->dispatch_chunk(), "dropped");
  });
  recorder->taken_calls();
  ASSERT_TRUE(rt.block_on(manager->cancel()));
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  EXPECT_FALSE(manager->get_current_dictation_ids());
  // Nothing to take means that the cancel has already taken the timer.
  EXPECT_FALSE(manager->take_chunk_timer_handle());
  rt.block_on([&]() -> awaitable<void> {
    auto acc = co_await manager->accumulator().read();
    EXPECT_EQ(acc->accumulated_text(), "");
    EXPECT_EQ(acc->next_index(), 0u);
  });
  EXPECT_EQ(recorder->taken_calls(), (std::vector<std::string>{"visualizer stop", "cancel"}));

  // The recorder gone: the failure text, IDLE and empty state all the same, ids kept.
  ASSERT_TRUE(start());
  recorder->cancel_result = std::unexpected(std::string("ChannelClosed"));
  auto failed = rt.block_on(manager->cancel());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to cancel recording: ChannelClosed");
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  // The one difference from a successful cancel: the ids stay, while state and pipeline are reset
  // in both cases.
  EXPECT_TRUE(manager->get_current_dictation_ids());
  EXPECT_TRUE(taken_events(0).empty()) << "a cancel emits nothing";
}

TEST_F(DictationFlow, ThePrimeCancelsOnlyItsOwnRecording) {
  testing::LogCapture logs;
  // Not configured: the warning, no cancel.
  rt.block_on(prime_dictation_audio(manager, app));
  EXPECT_TRUE(logs.contains("[Dictation] Audio prime skipped — start failed: Dictation not configured - missing transcription settings"));
  EXPECT_TRUE(recorder->taken_calls().empty());

  configure();
  // The prime is a full start and cancel, so it uses up one session number although no one
  // dictated.
  const auto session = manager->session_counter();
  rt.block_on(prime_dictation_audio(manager, app));
  EXPECT_TRUE(logs.contains("[Dictation] Audio prime complete"));
  EXPECT_EQ(manager->session_counter(), session + 1);
  EXPECT_EQ(manager->pipeline_state(), S::IDLE);
  EXPECT_FALSE(manager->get_current_dictation_ids());
  EXPECT_EQ(recorder->taken_calls(),
            (std::vector<std::string>{"start", "visualizer start", "visualizer stop", "cancel"}));

  // Someone else cancels during the delay and a real dictation starts: the prime leaves it.
  auto prime = rt.spawn(prime_dictation_audio(manager, app));
  // Waits up to 1 s for the prime's own recording. The cancel and the real start that follow then
  // fall within the prime's delay, before it would cancel.
  for (int i = 0; i < 200 && manager->pipeline_state() != S::RECORDING; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(rt.block_on(manager->cancel()));
  auto real = start();
  ASSERT_TRUE(real);
  // The prime has to finish before the state is checked; earlier, RECORDING would prove nothing
  // about what it does at its end.
  ASSERT_TRUE(rt.block_on(prime.join()));
  EXPECT_EQ(manager->pipeline_state(), S::RECORDING);
  EXPECT_EQ(manager->get_current_dictation_ids()->dictation_id, real->dictation_id);
  rt.block_on(manager->cancel());
}

TEST_F(DictationFlow, ChunksAreTranscribedInOrderAndFailedAudioGoesWithTheFinalChunk) {
  testing::LogCapture logs;
  configure();
  // Short enough for three ticks in about half a second. It is set before the start, which
  // launches the timer.
  manager->set_chunk_period(150ms);
  // One entry for each tick: 600 ms becomes chunk 0, 499 ms is dropped without using up an index,
  // and 500 ms, just long enough, becomes chunk 1. The final chunk is therefore index 2.
  recorder->drains.push_back(std::optional<DictationAudio>(wav(600, 'a')));
  recorder->drains.push_back(std::optional<DictationAudio>(wav(499, 'b')));  // too short
  recorder->drains.push_back(std::optional<DictationAudio>(wav(500, 'c')));
  // Chunk 0 is transcribed, chunk 1 (the 500 ms one) fails every attempt.
  std::atomic<int> n{0};
  server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::json(R"({"text":"first"})"));
  ASSERT_TRUE(start());
  // The answer may change only after chunk 0's request has arrived. The next chunk that is sent is
  // two ticks away, about 300 ms, which leaves time to switch the service to refusing.
  for (int i = 0; i < 400 && posts().size() < 1; ++i) std::this_thread::sleep_for(5ms);
  server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::text("bad", 400));
  for (int i = 0; i < 600 && !logs.contains("Chunk 1 transcription failed"); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(logs.contains("Chunk 1 transcription failed"));
  EXPECT_TRUE(logs.contains("[Dictation] [ChunkTimer] Chunk too short (499ms < 500ms), skipping"));
  server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::json(R"({"text":"final"})"));
  recorder->stop_result = wav(200, 'd');
  // Counted after chunk 1 has failed for good, so its attempts do not matter and the stop must add
  // exactly one request.
  const auto before = posts().size();
  auto result = stop();
  // The duration is the final recording's own 200 ms, not the 700 ms sent, and the text is the
  // last answer alone, without "first" put before it.
  EXPECT_EQ(result.serialize().dump(), R"({"type":"success","text":"final","durationMs":200})");
  EXPECT_TRUE(logs.contains("Final chunk index=2, accumulated_text=5 chars"));
  EXPECT_TRUE(logs.contains("1 untranscribed chunk(s) go with the final chunk"));
  ASSERT_EQ(posts().size(), before + 1);
  // The final request carries chunk 1's 500 ms and the final 200 ms as one WAV.
  const auto requests = posts();
  const auto& request = requests.back();
  std::string sent;
  for (const auto& part : request.parts) {
    if (part.content_type == "audio/wav" || part.file_name.ends_with(".wav")) sent = part.content;
  }
  // 500 ms of chunk 1 and 200 ms of the final one. The dropped 499 ms are not made up for: only
  // audio whose transcription failed is carried over.
  EXPECT_EQ(wav_duration_ms(sent), 700u);
  (void)n;
}

TEST(ChunkTimerVirtualTime, DrainsEvery45SecondsUntilItsOwnStopSignal) {
  testing::LogCapture logs;
  // On virtual time the sleeps cost no real waiting, and the ticks fall at exact seconds.
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  auto manager = std::make_shared<DictationManager>(std::make_shared<DictationServices>());
  auto recorder = std::make_shared<ScriptedRecorder>();
  manager->set_recorder(recorder);
  // Set by hand, as no dictation is started here: a tick that does not find RECORDING ends the
  // timer instead of draining.
  manager->store_state(S::RECORDING);
  runtime::CancellationToken stop;
  auto ticks = rt.block_on([&]() -> awaitable<std::vector<long>> {
    const auto t0 = runtime::now();
    // Copies of a token share one signal: cancelling the one kept with the timer also reaches the
    // copy this body runs with.
    std::function<awaitable<void>()> body = [manager, stop]() { return manager->run_chunk_timer(stop); };
    co_await manager->start_chunk_timer(std::move(body), stop);
    co_await runtime::sleep(100s);
    auto timer = manager->take_chunk_timer();
    timer->stop.cancel();
    co_await timer->handle.join();
    // Whole seconds from start to joined timer. Exactly 100 shows that the signal wakes the timer
    // at once; waiting for its next tick would give 135.
    std::vector<long> out{static_cast<long>((runtime::now() - t0) / 1s)};
    co_return out;
  });
  EXPECT_EQ(ticks, std::vector<long>{100});
  EXPECT_EQ(recorder->taken_calls(), (std::vector<std::string>{"drain", "drain"}));  // 45 s, 90 s
  EXPECT_TRUE(logs.contains("[Dictation] [ChunkTimer] No audio to drain"));
  EXPECT_TRUE(logs.contains("[Dictation] [ChunkTimer] Shutdown signalled, exiting"));

  // A stale signal of an ended timer never ends the next dictation's timer.
  rt.block_on([&]() -> awaitable<void> {
    std::function<awaitable<void>()> body = [manager]() {
      return manager->run_chunk_timer(runtime::CancellationToken{});
    };
    // Cancelled before the second timer starts. That timer runs on a token of its own, so the
    // drain at 45 s still has to come.
    stop.cancel();
    co_await manager->start_chunk_timer(std::move(body));
    co_await runtime::sleep(46s);
    // At 46 s, just after the one drain. The tick at 90 s, within the 91 s slept in all, finds
    // IDLE and leaves without draining, so the join returns.
    manager->store_state(S::IDLE);
    co_await runtime::sleep(45s);  // the next tick finds IDLE and ends the task
    auto timer = manager->take_chunk_timer();
    co_await timer->handle.join();
  });
  EXPECT_EQ(recorder->taken_calls(), (std::vector<std::string>{"drain"}));
}

TEST(WavJoin, JoinsPiecesAndRefusesMixedFormats) {
  // The empty piece in the middle is skipped, not refused: a recording without audio must not
  // spoil the join.
  auto joined = join_wav_pieces({wav(100, 'x'), DictationAudio{}, wav(50, 'y')});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->duration_ms, 150u);
  EXPECT_EQ(wav_duration_ms(joined->wav_bytes), 150u);
  // One header for the whole, not one a piece: 44 + 150 × 32 = 4844 bytes.
  EXPECT_EQ(joined->wav_bytes.size(), 44u + 150 * 32);
  auto odd = wav(10);
  // Byte 24 is the low byte of the sample rate: 16000 is 0x3E80, and 0x3E22 makes it 15906. Joined
  // under one header, such a piece would play at the wrong speed.
  odd.wav_bytes[24] = 0x22;  // another sample rate
  EXPECT_FALSE(join_wav_pieces({wav(10), odd}));
  EXPECT_FALSE(join_wav_pieces({DictationAudio{"not a wav", 5, {}}}));
  // Bytes that are no WAV have a length of 0 ms, without an error to handle.
  EXPECT_EQ(wav_duration_ms("junk"), 0u);
}

}  // namespace
}  // namespace tavio::app::dictation
