/*
 * Checks the recorder's starts, pauses, resumes and their failures against scripted captures and a
 * simulated keep-awake service. The fixture runs each coroutine to its end on a runtime with
 * virtual time, so the one-second speaker delay and the timeouts can be compared exactly. The
 * captures log each call as text, and most expectations compare that log with the order the
 * recorder must keep. Tests with several cases put a fresh script in captures_ first and then
 * rebuild recorder_, because a recorder holds on to the services it was built with.
 */
#include "app/audio/recorder/audio_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/audio/recorder/scripted_captures_for_test.h"
#include "platform/power/sim/sim_keep_awake.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

using namespace std::chrono_literals;
using audio::RecorderError;
using audio::RecordError;
using boost::asio::awaitable;
using platform::audio::AudioError;
using Calls = std::vector<std::string>;

// Member order matters here: recorder_ is declared last because its construction uses dir_,
// captures_ and keep_awake_, and members are initialised in the order of their declaration.
class AudioRecorderTest : public ::testing::Test {
 protected:
  AudioRecorderTest() : recorder_(dir_.path() / "Tavio_data", services()) {}

  // Reads captures_ at the moment of the call, so replacing captures_ has no effect on recorder_
  // until a new recorder is built from a new services().
  RecorderServices services() {
    return RecorderServices{captures_, keep_awake_, audio::local_file_writes()};
  }

  std::expected<std::string, RecorderError> start(bool v2, std::optional<std::string> input = "Mic",
                                                  std::optional<std::string> output = "Speakers") {
    // Capturing by reference is sound because block_on returns after the coroutine has finished,
    // while the arguments are still alive.
    return rt_.block_on([&]() -> awaitable<std::expected<std::string, RecorderError>> {
      co_return co_await recorder_.start_session(nullptr, "session-1", input, output, v2);
    });
  }
  std::expected<std::string, RecorderError> start_without_clearing() {
    return rt_.block_on([&]() -> awaitable<std::expected<std::string, RecorderError>> {
      // The flag is passed as true on purpose: this start ignores it, and the tests below expect
      // first-generation calls all the same.
      co_return co_await recorder_.start_session_without_clearing(nullptr, "session-2", "Mic",
                                                                  "Speakers", true);
    });
  }
  std::expected<void, RecorderError> pause(bool v2) {
    return rt_.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
      co_return co_await recorder_.pause(v2);
    });
  }
  std::expected<void, RecorderError> resume(bool v2) {
    return rt_.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
      co_return co_await recorder_.resume(v2);
    });
  }
  // Lets the scripted producers take what was sent to them.
  void settle() {
    // One virtual millisecond is enough to suspend this coroutine and give the other tasks on the
    // runtime a turn.
    rt_.block_on([]() -> awaitable<void> { co_await runtime::sleep(1ms); });
  }

  testing::TempDir dir_;
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  std::shared_ptr<audio::ScriptedCaptures> captures_ = std::make_shared<audio::ScriptedCaptures>();
  // Shared by each recorder a test builds, so its calls and its count of active holds add up over
  // the cases of a loop, unlike those of captures_.
  std::shared_ptr<platform::power::sim::SimKeepAwake> keep_awake_ =
      std::make_shared<platform::power::sim::SimKeepAwake>();
  AudioRecorder recorder_;
};

TEST_F(AudioRecorderTest, ConstructionMakesTheTmpFolderAndFixesBothWorkingPaths) {
  const auto tmp = dir_.path() / "Tavio_data" / "tmp";
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
  EXPECT_EQ(recorder_.mic_path(), (tmp / "microphone_recorded.wav").string());
  EXPECT_EQ(recorder_.speaker_path(), (tmp / "speaker_recorded.wav").string());
  EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
  // The text form of a UUID has 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(recorder_.recording_uuid().size(), 36u);
  // Before any start the sender is a default-constructed one, with no capture behind it, so a send
  // reports failure.
  EXPECT_FALSE(recorder_.mic_sender().send(audio::FirstGenerationControl::pause));
}

TEST_F(AudioRecorderTest, BothGenerationsEmptyTheFilesStartMicrophoneThenSpeakersOneSecondLater) {
  for (bool v2 : {true, false}) {
    SCOPED_TRACE(v2 ? "second generation" : "first generation");
    // Old content makes the later size check mean something: a file of zero bytes now proves that
    // the start emptied it.
    dir_.write_file("Tavio_data/tmp/microphone_recorded.wav", "old microphone audio");
    dir_.write_file("Tavio_data/tmp/speaker_recorded.wav", "old speaker audio");
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    captures_->mic_v1.device_name = "Built-in Mic";
    captures_->speaker_v1.device_name = "Headphones";
    captures_->mic_v2.spec = {1, 44100};
    recorder_ = AudioRecorder(dir_.path() / "Tavio_data", services());
    // The constructor already draws a UUID. Keeping it lets the test show that a start with
    // clearing draws another.
    const auto uuid = recorder_.recording_uuid();
    testing::LogCapture logs;

    auto started = start(v2);
    ASSERT_TRUE(started) << started.error().message();
    // The second generation answers with the requested names, "Speakers" and "Mic"; the first
    // answers with the names its captures reported, which the script set to differ from the
    // requested ones.
    EXPECT_EQ(*started,
              v2 ? "Listening on Speakers and Mic" : "Listening on Headphones and Built-in Mic");
    EXPECT_EQ(std::filesystem::file_size(recorder_.mic_path()), 0u);
    EXPECT_EQ(std::filesystem::file_size(recorder_.speaker_path()), 0u);
    EXPECT_EQ(recorder_.state(), RecorderStatus::recording);
    EXPECT_EQ(recorder_.session_id(), "session-1");
    EXPECT_NE(recorder_.recording_uuid(), uuid);
    EXPECT_TRUE(recorder_.holds_keep_awake());
    const auto entries = captures_->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].what, v2 ? "mic v2 start" : "mic v1 start");
    EXPECT_EQ(entries[1].what, v2 ? "speaker v2 start" : "speaker v1 start");
    // Exact equality holds because the delay is slept in virtual time and the scripted starts add
    // none of their own.
    EXPECT_EQ(entries[1].at - entries[0].at, 1s);
    EXPECT_EQ(recorder_.speaker_start_gap(), std::optional<runtime::Duration>(1s));
    EXPECT_EQ(recorder_.generation(), v2 ? CaptureGeneration::second : CaptureGeneration::first);
    if (v2) {
      ASSERT_NE(recorder_.mic_handle(), nullptr);
      ASSERT_NE(recorder_.speaker_handle(), nullptr);
      EXPECT_EQ(recorder_.mic_spec(), (audio::AudioSpec{1, 44100}));
      EXPECT_TRUE(
          logs.contains("[Recording] Microphone spec stored: Some(AudioSpec { channels: 1, "
                        "sample_rate: 44100 })"));
    } else {
      EXPECT_EQ(recorder_.mic_handle(), nullptr);
      // A send that succeeds shows the stored sender is connected to the capture, in contrast to
      // the default one checked after construction.
      EXPECT_TRUE(recorder_.mic_sender().send(audio::FirstGenerationControl::stop));
    }
    EXPECT_TRUE(
        logs.contains("[Recording] Using V2 recorder: " + std::string(v2 ? "true" : "false")));
    EXPECT_TRUE(logs.contains("Safe Start: Waiting 1s before starting speakers..."));
  }
}

TEST_F(AudioRecorderTest, DefaultDevicesGiveEmptyNamesOnTheSecondGeneration) {
  testing::LogCapture logs;
  auto started = start(true, std::nullopt, std::nullopt);
  ASSERT_TRUE(started);
  // Both names are empty, which leaves two spaces after "on" and one at the end.
  EXPECT_EQ(*started, "Listening on  and ");
  // std::in_place builds an outer optional that holds an empty inner one, so the expectation is a
  // call given no device. A plain std::nullopt would make the outer one empty instead.
  EXPECT_EQ(captures_->device_given("mic v2"),
            std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
  EXPECT_TRUE(
      logs.contains("[Recording] Selected devices - microphone: default, speaker: default"));
}

// Runs through both states that refuse a start, with both generations and both kinds of start. The
// recorder stays the same throughout, so a refusal that changed anything would show in a later
// round as well.
TEST_F(AudioRecorderTest, AStartWhileRecordingOrPausedIsRefusedAndChangesNothing) {
  ASSERT_TRUE(start(true));
  const auto uuid = recorder_.recording_uuid();
  for (bool paused : {false, true}) {
    if (paused) {
      ASSERT_TRUE(pause(true));
    }
    // Taken after the pause, so the pause's own calls are part of the baseline and any further
    // call comes from a refused start.
    const auto calls = captures_->calls();
    for (bool v2 : {true, false}) {
      auto again = start(v2);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), "Recording already started");
      // The refusal is plain text and carries no RecordError.
      EXPECT_EQ(again.error().record_error(), nullptr);
      auto resumed = start_without_clearing();
      ASSERT_FALSE(resumed);
      EXPECT_EQ(resumed.error().message(), "Recording already started");
    }
    EXPECT_EQ(captures_->calls(), calls);
    EXPECT_EQ(recorder_.state(), paused ? RecorderStatus::paused : RecorderStatus::recording);
    EXPECT_EQ(recorder_.recording_uuid(), uuid);
  }
}

// A microphone failure leaves nothing to stop, so the log ends at its start. A speaker failure
// comes when the microphone already runs, and the log must end with its stop. The third case fails
// with a plain text instead of a RecordError and checks that it reaches the caller unchanged.
TEST_F(AudioRecorderTest, AFailedSecondGenerationStartCleansUpAndReturnsTheCaptureError) {
  struct Case {
    const char* name;
    bool mic_fails;
    RecorderError error;
    Calls calls;
  };
  const auto build = RecordError::build_stream_error(AudioError::stream_device_gone());
  const std::vector<Case> cases = {
      {"microphone", true, build, {"mic v2 start"}},
      {"speakers", false, build, {"mic v2 start", "speaker v2 start", "mic v2 stop"}},
      {"process gone",
       false,
       RecorderError(std::string(
           "Process 4242 is not running. It may have exited since the device list was refreshed.")),
       {"mic v2 start", "speaker v2 start", "mic v2 stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    (c.mic_fails ? captures_->mic_v2 : captures_->speaker_v2).start_error = c.error;
    // The assignment replaces the recorder of the previous case and with it the keep-awake hold
    // that one still had.
    recorder_ = AudioRecorder(dir_.path() / "Tavio_data", services());
    auto started = start(true);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    settle();
    EXPECT_EQ(captures_->calls(), c.calls);
    EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
    EXPECT_FALSE(recorder_.holds_keep_awake());
    EXPECT_EQ(recorder_.mic_handle(), nullptr);
    EXPECT_EQ(recorder_.speaker_handle(), nullptr);
    EXPECT_FALSE(recorder_.mic_spec());
    EXPECT_EQ(recorder_.mic_device_name(), "");
    EXPECT_EQ(recorder_.speaker_device_name(), "");
    // The session id is set before the captures start, and the cleanup does not clear it.
    EXPECT_EQ(recorder_.session_id(), "session-1");
    // The errors are lifted from the same captures, so that the next start exercises the same
    // recorder after its cleanup.
    captures_->mic_v2.start_error.reset();
    captures_->speaker_v2.start_error.reset();
    EXPECT_TRUE(start(true)) << "the recorder can be started again";
  }
  // Each of the three cases ends in a start that succeeds and takes a hold. The first two holds
  // went when their recorders were replaced, which leaves the last one.
  EXPECT_EQ(keep_awake_->active(), 1);
}

TEST_F(AudioRecorderTest, AFailedFirstGenerationStartStopsWhatItStartedAndHoldsNothing) {
  for (bool mic_fails : {true, false}) {
    SCOPED_TRACE(mic_fails ? "microphone" : "speakers");
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    (mic_fails ? captures_->mic_v1 : captures_->speaker_v1).start_error =
        RecorderError(std::string("No input device available"));
    recorder_ = AudioRecorder(dir_.path() / "Tavio_data", services());
    auto started = start(false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "No input device available");
    // A failed microphone is the first call and the last. A failed speaker is followed by a stop
    // message to the microphone, sent through the sender this start kept.
    const Calls expected = mic_fails ? Calls{"mic v1 start"}
                                     : Calls{"mic v1 start", "speaker v1 start", "mic v1 stop"};
    EXPECT_EQ(captures_->calls(), expected);
    EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
    EXPECT_FALSE(recorder_.holds_keep_awake());
    // Counted at the service itself, so it would also notice a hold that had slipped out of the
    // recorder without being released.
    EXPECT_EQ(keep_awake_->active(), 0);
  }
}

TEST_F(AudioRecorderTest, ATruncationFailureStartsNothing) {
  // With the folder gone the files can't be created. The speaker file is emptied first, so its
  // path is the one in the message.
  std::filesystem::remove_all(dir_.path() / "Tavio_data" / "tmp");
  auto started = start(true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Failed to write file '" + recorder_.speaker_path() +
                                           "': No such file or directory (non-retryable)");
  EXPECT_TRUE(captures_->calls().empty());
  EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
  // The hold is requested after both files are emptied, so this failure comes before any request.
  EXPECT_TRUE(keep_awake_->calls().empty());
}

TEST_F(AudioRecorderTest, KeepAwakeIsRenewedBeforeTheOldHoldGoesAndARefusalIsSilent) {
  ASSERT_TRUE(start(true));
  // The returned handles are discarded at once, so the recorder keeps its hold and no captures
  // when the next start begins.
  recorder_.take_mic_handle();
  recorder_.take_speaker_handle();
  recorder_.set_state(RecorderStatus::stopped);  // as a stop that kept the hold would leave it
  ASSERT_TRUE(start(true));
  // "request 2" stands before "release 1" because the old hold is dropped by assigning the new one
  // over it. The other order would leave a moment in which the machine could go to sleep.
  EXPECT_EQ(keep_awake_->calls(), (Calls{"request 1", "request 2", "release 1"}));
  recorder_.set_state(RecorderStatus::stopped);
  recorder_.release_keep_awake();
  // The earlier hold was released just above, so a recorder that holds nothing after this start
  // shows the refusal and not a leftover.
  keep_awake_->refuse_requests(true);
  testing::LogCapture logs;
  EXPECT_TRUE(start(true));
  EXPECT_FALSE(recorder_.holds_keep_awake());
  EXPECT_EQ(logs.first_mention("keep-awake"), std::nullopt);
}

// Walks through the three states: stopped refuses both operations, recording refuses a resume,
// paused refuses a second pause. The last refusal must leave the state at paused.
TEST_F(AudioRecorderTest, PauseAndResumeRefuseOutOfTurn) {
  EXPECT_EQ(pause(true).error().message(), "Recording not started");
  EXPECT_EQ(resume(true).error().message(), "Recording not started");
  ASSERT_TRUE(start(true));
  EXPECT_EQ(resume(true).error().message(), "Recording not paused");
  ASSERT_TRUE(pause(true));
  EXPECT_EQ(pause(true).error().message(), "Recording already paused");
  EXPECT_EQ(recorder_.state(), RecorderStatus::paused);
}

// Two of the four cases pass a flag that disagrees with the start. The expected calls follow
// started_v2 in each of them, and the flag changes nothing in the lists. The second generation
// names its resume "play", the first "resume".
TEST_F(AudioRecorderTest, PauseAndResumeActOnTheGenerationThatWasStartedWhateverTheFlag) {
  struct Case {
    bool started_v2;
    bool flag;
    Calls after_pause;
    Calls after_resume;
  };
  const std::vector<Case> cases = {
      {true, true, {"speaker v2 pause", "mic v2 pause"}, {"speaker v2 play", "mic v2 play"}},
      {true, false, {"speaker v2 pause", "mic v2 pause"}, {"speaker v2 play", "mic v2 play"}},
      {false, true, {"speaker v1 pause", "mic v1 pause"}, {"speaker v1 resume", "mic v1 resume"}},
      {false, false, {"speaker v1 pause", "mic v1 pause"}, {"speaker v1 resume", "mic v1 resume"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "started v2 " << c.started_v2 << ", flag " << c.flag);
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    recorder_ = AudioRecorder(dir_.path() / "Tavio_data", services());
    ASSERT_TRUE(start(c.started_v2));
    testing::LogCapture logs;
    ASSERT_TRUE(pause(c.flag));
    settle();
    EXPECT_EQ(recorder_.state(), RecorderStatus::paused);
    auto calls = captures_->calls();
    // Skips the two start calls. The comparison after the resume skips four, the two starts and
    // the two pauses.
    EXPECT_EQ(Calls(calls.begin() + 2, calls.end()), c.after_pause);
    EXPECT_TRUE(logs.contains("Paused"));
    ASSERT_TRUE(resume(c.flag));
    settle();
    EXPECT_EQ(recorder_.state(), RecorderStatus::recording);
    calls = captures_->calls();
    EXPECT_EQ(Calls(calls.begin() + 4, calls.end()), c.after_resume);
    EXPECT_TRUE(logs.contains("resumed"));
  }
}

// Each case makes one capture fail during a pause or a resume and checks the whole result: the
// error, the calls including the undo, the state and the time taken. The script is applied before
// the start, so the failure is already in place when the switch reaches that capture.
TEST_F(AudioRecorderTest, AFailedPauseOrResumeIsUndoneSoTheStatusMatchesTheCaptures) {
  const auto pause_failed = RecordError::pause_stream_error(AudioError::stream_device_gone());
  const auto play_failed = RecordError::play_stream_error(AudioError::stream_device_gone());
  struct Case {
    const char* name;
    bool v2;
    std::function<void(audio::ScriptedCaptures&)> script;
    bool pausing;
    std::string message;
    // Empty for the first-generation failures, which are plain texts without a RecordError behind
    // them.
    std::optional<std::string_view> code;
    Calls calls;  // after the start (and, for a resume, the pause)
    // Virtual time from the call to its answer: zero where a capture refuses at once, two seconds
    // where the recorder waits for an answer that does not come.
    runtime::Duration took;
  };
  // The undo shows in the call lists. When the speaker fails, its own call is the last, since
  // nothing else was switched. When the microphone refuses to pause, the list is speaker pause,
  // microphone pause, speaker play; when it refuses to resume, the speaker is played and then
  // paused again.
  const std::vector<Case> cases = {
      {"speaker will not pause",
       true,
       [&](auto& s) { s.speaker_v2.pause_answer = std::unexpected(pause_failed); },
       true,
       pause_failed.message(),
       "AUDIO_STREAM_PAUSE_FAILED",
       {"speaker v2 pause"},
       0s},
      {"microphone will not pause",
       true,
       [&](auto& s) { s.mic_v2.pause_answer = std::unexpected(pause_failed); },
       true,
       pause_failed.message(),
       "AUDIO_STREAM_PAUSE_FAILED",
       {"speaker v2 pause", "mic v2 pause", "speaker v2 play"},
       0s},
      {"speaker never answers",
       true,
       [](auto& s) { s.speaker_v2.answers = false; },
       true,
       "Internal communication error: Timeout waiting for pause confirmation",
       "RECORDING_INTERNAL_ERROR",
       {"speaker v2 pause"},
       2s},
      {"first generation: speaker channel closed",
       false,
       [](auto& s) { s.speaker_v1.accepts_messages = false; },
       true,
       "Failed to send Pause message - Speakers",
       std::nullopt,
       {"speaker v1 pause (undelivered)"},
       0s},
      {"first generation: microphone channel closed",
       false,
       [](auto& s) { s.mic_v1.accepts_messages = false; },
       true,
       "Failed to send Pause message - Microphone",
       std::nullopt,
       {"speaker v1 pause", "mic v1 pause (undelivered)", "speaker v1 resume"},
       0s},
      {"microphone will not resume",
       true,
       [&](auto& s) { s.mic_v2.play_answer = std::unexpected(play_failed); },
       false,
       play_failed.message(),
       "AUDIO_STREAM_PLAY_FAILED",
       {"speaker v2 play", "mic v2 play", "speaker v2 pause"},
       0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    c.script(*captures_);
    recorder_ = AudioRecorder(dir_.path() / "Tavio_data", services());
    ASSERT_TRUE(start(c.v2));
    // Two calls after a start. For the resume case it is read again after the pause and is then
    // four, so the comparison begins with the calls of the failing operation.
    std::size_t before = captures_->calls().size();
    if (!c.pausing) {
      ASSERT_TRUE(pause(c.v2));
      // Lets the captures take the pause before the baseline is read, so that no late entry is
      // counted as part of the resume.
      settle();
      before = captures_->calls().size();
    }
    // Read inside block_on so that both instants come from the runtime's virtual clock, on which
    // the recorder's waits run as well.
    const auto t0 =
        rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); });
    auto outcome = c.pausing ? pause(c.v2) : resume(c.v2);
    const auto t1 =
        rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); });
    settle();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.message);
    const auto* record = outcome.error().record_error();
    // Folds a missing record into an empty optional, so one comparison covers both the coded
    // errors and the plain texts.
    EXPECT_EQ(record ? std::optional<std::string_view>(record->code()) : std::nullopt, c.code);
    // A failed switch ends in the state it began from: a pause in recording, a resume in paused.
    EXPECT_EQ(recorder_.state(), c.pausing ? RecorderStatus::recording : RecorderStatus::paused);
    auto calls = captures_->calls();
    EXPECT_EQ(Calls(calls.begin() + static_cast<long>(before), calls.end()), c.calls);
    EXPECT_EQ(t1 - t0, c.took);
  }
}

// Besides the order of the starts, this pins down what such a start leaves alone: the UUID, the
// content of the working file and the keep-awake hold, which it does not request.
TEST_F(AudioRecorderTest,
       StartingWithoutClearingUsesTheFirstGenerationSpeakerFirstAndKeepsTheIdentity) {
  dir_.write_file("Tavio_data/tmp/microphone_recorded.wav", "earlier audio");
  const auto uuid = recorder_.recording_uuid();
  testing::LogCapture logs;
  auto started = start_without_clearing();
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*started, "Listening on Scripted Device and Scripted Device");
  const auto entries = captures_->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].what, "speaker v1 start");
  EXPECT_EQ(entries[1].what, "mic v1 start");
  // The same instant, as this start has no delay between the two captures.
  EXPECT_EQ(entries[1].at, entries[0].at);
  EXPECT_EQ(recorder_.recording_uuid(), uuid);
  EXPECT_EQ(recorder_.session_id(), "session-2");
  EXPECT_EQ(recorder_.state(), RecorderStatus::recording);
  EXPECT_EQ(recorder_.generation(), CaptureGeneration::first);
  EXPECT_FALSE(recorder_.holds_keep_awake());
  // The text written before the start is still there, so the recorder did not empty the file.
  EXPECT_EQ(testing::read_file(recorder_.mic_path()), "earlier audio");
  EXPECT_TRUE(logs.contains("[Recording] ========== SESSION RESUME =========="));
  EXPECT_TRUE(logs.contains("[Recording] Session: session-2, UUID: " + uuid));
}

// The counterpart for the start that begins with the speaker, so here the microphone is the second
// capture.
TEST_F(AudioRecorderTest, AFailedStartWithoutClearingLeavesNothingRecording) {
  for (bool speaker_fails : {true, false}) {
    SCOPED_TRACE(speaker_fails ? "speakers" : "microphone");
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    (speaker_fails ? captures_->speaker_v1 : captures_->mic_v1).start_error =
        RecorderError(std::string("Output device not found: Nowhere"));
    recorder_ = AudioRecorder(dir_.path() / "Tavio_data", services());
    auto started = start_without_clearing();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Output device not found: Nowhere");
    // A failed speaker ends the start before the microphone is asked. A failed microphone leaves a
    // running speaker, which must be told to stop, or it would go on recording while the state
    // says stopped.
    const Calls expected = speaker_fails
                               ? Calls{"speaker v1 start"}
                               : Calls{"speaker v1 start", "mic v1 start", "speaker v1 stop"};
    EXPECT_EQ(captures_->calls(), expected);
    EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
  }
}

}  // namespace
}  // namespace tavio::app
