// The recorder's stop and clean-up on virtual time, over scripted captures.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "app/audio/recorder/audio_recorder.h"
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
using Calls = std::vector<std::string>;
namespace fs = std::filesystem;

// Tests script captures_ or files_ and then call make_recorder(), so that the recorder under test
// is built from the replaced fakes. The helpers run each recorder coroutine to its end on the one
// runtime rt_, so a test body reads as plain sequential calls.
class RecorderStop : public ::testing::Test {
 protected:
  RecorderServices services() { return RecorderServices{captures_, keep_awake_, files_}; }
  // The new recorder gets the same directory, so files written under Tavio_data by an earlier
  // recorder or by the test are still there for it.
  void make_recorder() { recorder_ = AudioRecorder(dir_.path() / "Tavio_data", services()); }

  // ASSERT_TRUE returns only from this helper. A caller goes on after a failed start, with the
  // failure already recorded.
  void start(bool v2) {
    auto started = rt_.block_on([&]() -> awaitable<std::expected<std::string, RecorderError>> {
      co_return co_await recorder_.start_session(nullptr, "session-1", "Mic", "Speakers", v2);
    });
    ASSERT_TRUE(started) << started.error().message();
  }
  std::expected<std::string, RecorderError> stop(bool v2) {
    return rt_.block_on([&]() -> awaitable<std::expected<std::string, RecorderError>> {
      co_return co_await recorder_.stop(v2);
    });
  }
  std::expected<void, RecorderError> stop_without_backup(bool v2) {
    return rt_.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
      co_return co_await recorder_.stop_without_backup(v2);
    });
  }
  std::expected<void, RecorderError> reset() {
    return rt_.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
      co_return co_await recorder_.reset_working_files();
    });
  }
  // The captures' messages after the two starts.
  Calls after_starts() const {
    // The list is a copy, so filtering it leaves the fake's own record whole. Pause messages are
    // kept: "speaker v2 start" is dropped while "speaker v2 pause" and "speaker v2 stop" stay, in
    // the order in which they were sent.
    auto calls = captures_->calls();
    std::erase_if(
        calls, [](const std::string& c) { return c.ends_with(" start") || c.ends_with(" play"); });
    return calls;
  }

  testing::TempDir dir_;
  // Sleeps and time limits run on a virtual clock, which lets a test check a wait of 5s exactly
  // without spending it.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  std::shared_ptr<audio::ScriptedCaptures> captures_ = std::make_shared<audio::ScriptedCaptures>();
  std::shared_ptr<platform::power::sim::SimKeepAwake> keep_awake_ =
      std::make_shared<platform::power::sim::SimKeepAwake>();
  std::shared_ptr<audio::FileWrites> files_ = audio::local_file_writes();
  // Must stay the last member: its initialiser reads dir_ and, through services(), captures_,
  // keep_awake_ and files_, and members are initialised in the order of their declaration. It is
  // also destroyed first, while the runtime and the fakes still exist.
  AudioRecorder recorder_{dir_.path() / "Tavio_data", services()};
};

TEST_F(RecorderStop, BothStopsEndEveryCaptureSpeakerFirstAndReleaseTheHold) {
  struct Case {
    const char* name;
    bool v2;
    bool backup;  // stop (true) or stop_without_backup
    bool pause_first;
    // The exact messages in order, so a missing, doubled or swapped stop fails the case.
    Calls stops;
  };
  const std::vector<Case> cases = {
      {"second generation", true, true, false, {"speaker v2 stop", "mic v2 stop"}},
      {"second generation, without backup", true, false, false, {"speaker v2 stop", "mic v2 stop"}},
      {"second generation, paused",
       true,
       true,
       true,
       {"speaker v2 pause", "mic v2 pause", "speaker v2 stop", "mic v2 stop"}},
      {"first generation", false, true, false, {"speaker v1 stop", "mic v1 stop"}},
      {"first generation, without backup", false, false, false, {"speaker v1 stop", "mic v1 stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets new captures, as after_starts() would otherwise also return the messages of
    // the cases before it.
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    make_recorder();
    start(c.v2);
    if (c.pause_first) {
      ASSERT_TRUE(rt_.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
        co_return co_await recorder_.pause(c.v2);
      }));
    }
    // Both pairs hold the values as they were during the recording, to be compared with what the
    // recorder answers once it has stopped.
    const auto devices = std::pair(recorder_.mic_device_name(), recorder_.speaker_device_name());
    const auto session = std::pair(recorder_.session_id(), recorder_.recording_uuid());
    ASSERT_TRUE(recorder_.holds_keep_awake());
    testing::LogCapture logs;

    if (c.backup) {
      auto stopped = stop(c.v2);
      ASSERT_TRUE(stopped) << stopped.error().message();
      EXPECT_EQ(*stopped, "");
    } else {
      auto stopped = stop_without_backup(c.v2);
      ASSERT_TRUE(stopped) << stopped.error().message();
    }
    // One virtual millisecond gives work still queued on the runtime a turn before the fakes and
    // the recorder are examined.
    rt_.block_on([]() -> awaitable<void> { co_await runtime::sleep(1ms); });
    EXPECT_EQ(after_starts(), c.stops);
    EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
    EXPECT_FALSE(recorder_.holds_keep_awake());
    // The recorder's own answer is checked above; this asks the fake itself, so a hold that was
    // forgotten but not released would show.
    EXPECT_EQ(keep_awake_->active(), 0);
    EXPECT_EQ(recorder_.mic_handle(), nullptr);
    EXPECT_EQ(recorder_.speaker_handle(), nullptr);
    // What later commands read of the last session stays.
    EXPECT_EQ(std::pair(recorder_.mic_device_name(), recorder_.speaker_device_name()), devices);
    EXPECT_EQ(std::pair(recorder_.session_id(), recorder_.recording_uuid()), session);
    EXPECT_TRUE(logs.contains("[Recorder] Stopping - session-1 " + session.second));

    // A second stop is refused without a code and changes nothing.
    const auto again = stop(c.v2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), RecorderError(std::string("Recording not started")));
    // A null record_error() marks an error that is only text. Errors that come from a capture
    // carry a RecordError, as the failed-stop test below checks.
    EXPECT_EQ(again.error().record_error(), nullptr);
    EXPECT_FALSE(stop_without_backup(c.v2));
  }
}

TEST_F(RecorderStop, AFailedSpeakerStopStillStopsTheMicrophoneAndIsTheAnswer) {
  // The two errors differ in kind and text, so the answer shows which capture it came from.
  const auto speaker_error = RecordError::task_panic("writer gone");
  const auto mic_error = RecordError::wav_file_error("disk full");
  struct Case {
    const char* name;
    // An empty speaker or mic means that this capture stops without an error. Expected is set in
    // each case, which the dereference in the comparison below relies on.
    std::optional<RecordError> speaker, mic, expected;
  };
  const std::vector<Case> cases = {
      {"speaker fails", speaker_error, std::nullopt, speaker_error},
      {"both fail: the first is the answer", speaker_error, mic_error, speaker_error},
      {"microphone fails", std::nullopt, mic_error, mic_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    // The errors are scripted before the start, so they are in place whenever the recorder asks
    // the captures to stop.
    captures_->speaker_v2.stop_error = c.speaker;
    captures_->mic_v2.stop_error = c.mic;
    make_recorder();
    start(true);
    const auto stopped = stop(true);
    ASSERT_FALSE(stopped);
    ASSERT_NE(stopped.error().record_error(), nullptr);
    EXPECT_EQ(*stopped.error().record_error(), *c.expected);
    rt_.block_on([]() -> awaitable<void> { co_await runtime::sleep(1ms); });
    // The microphone's stop is expected in all three cases. With "writer gone" from the speaker
    // and "disk full" from the microphone, both messages are sent and "writer gone" is returned.
    EXPECT_EQ(after_starts(), (Calls{"speaker v2 stop", "mic v2 stop"}));
    EXPECT_EQ(recorder_.mic_handle(), nullptr) << "no capture is left running";
    EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
    EXPECT_FALSE(recorder_.holds_keep_awake());
  }
}

TEST_F(RecorderStop, TheFlagOfTheCallDoesNotLeaveTheOtherGenerationRunning) {
  for (bool started_v2 : {true, false}) {
    SCOPED_TRACE(started_v2 ? "second generation asked to stop as first" : "first asked as second");
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    make_recorder();
    start(started_v2);
    // The flag is the opposite of the one used to start. A session started with true is stopped
    // with false, and the v2 captures must still be the ones that get the messages.
    ASSERT_TRUE(stop(!started_v2));
    rt_.block_on([]() -> awaitable<void> { co_await runtime::sleep(1ms); });
    const Calls expected = started_v2 ? Calls{"speaker v2 stop", "mic v2 stop"}
                                      : Calls{"speaker v1 stop", "mic v1 stop"};
    EXPECT_EQ(after_starts(), expected);
  }
}

TEST_F(RecorderStop, FirstGenerationAnswersOnceBothFilesAreFinalisedWithinABound) {
  struct Case {
    const char* name;
    // The first two say whether a capture reports its file as finished after the stop. With
    // mic_takes_stop false, the microphone no longer accepts the stop message at all.
    bool speaker_finishes, mic_finishes, mic_takes_stop;
    std::optional<std::string> error;
    // The exact virtual time the stop may take: nothing when both files are finished, the whole 5s
    // when one never is.
    runtime::Duration took;
  };
  const std::vector<Case> cases = {
      {"both finish", true, true, true, std::nullopt, 0s},
      {"the microphone never finishes", true, false, true,
       "Microphone capture did not finish its file within 5s", 5s},
      {"the speaker never finishes", false, true, true,
       "Speakers capture did not finish its file within 5s", 5s},
      // A capture that has already ended has finalised its file.
      {"the microphone had already ended", true, true, false, std::nullopt, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captures_ = std::make_shared<audio::ScriptedCaptures>();
    captures_->speaker_v1.finishes_on_stop = c.speaker_finishes;
    captures_->mic_v1.finishes_on_stop = c.mic_finishes;
    make_recorder();
    start(false);
    captures_->mic_v1.accepts_messages = c.mic_takes_stop;
    if (!c.mic_takes_stop) {
      // The capture ended on its own: a new start whose microphone no longer takes messages.
      captures_ = std::make_shared<audio::ScriptedCaptures>();
      captures_->mic_v1.accepts_messages = false;
      // Replaces the recorder started a few lines above, so the stop below acts on the session
      // whose microphone refuses messages.
      make_recorder();
      start(false);
    }
    testing::LogCapture logs;
    // The time is read inside a coroutine on rt_, so that both readings come from the runtime's
    // virtual clock and not from the real one.
    const auto before =
        rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); });
    const auto stopped = stop(false);
    const auto after =
        rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); });
    EXPECT_EQ(after - before, c.took);
    if (c.error) {
      ASSERT_FALSE(stopped);
      EXPECT_EQ(stopped.error().message(), *c.error);
      EXPECT_EQ(stopped.error().record_error(), nullptr);
    } else {
      EXPECT_TRUE(stopped) << stopped.error().message();
    }
    // Comparing the two booleans checks both directions: the line must appear when the microphone
    // refuses the message and must be absent in the other three cases.
    EXPECT_EQ(logs.contains("Failed to send Stop message - Microphone"), !c.mic_takes_stop);
    // Holds for the time-outs too: a file that is never finished makes the stop return an error,
    // but the recorder does not stay in its recording state.
    EXPECT_EQ(recorder_.state(), RecorderStatus::stopped);
  }
}

TEST_F(RecorderStop, ResetEmptiesBothFilesOnlyWhileStopped) {
  const fs::path tmp = dir_.path() / "Tavio_data" / "tmp";
  dir_.write_file("Tavio_data/tmp/microphone_recorded.wav", "mic audio");
  // One file has content and the other does not exist, so the same reset has to both empty a file
  // and create one.
  fs::remove(tmp / "speaker_recorded.wav");
  ASSERT_TRUE(reset());
  EXPECT_EQ(fs::file_size(tmp / "microphone_recorded.wav"), 0u);
  EXPECT_EQ(fs::file_size(tmp / "speaker_recorded.wav"), 0u) << "a missing file is made empty";

  start(true);
  // Written after the start, so the contents are known whatever the start itself did to these
  // files.
  dir_.write_file("Tavio_data/tmp/microphone_recorded.wav", "mic audio");
  dir_.write_file("Tavio_data/tmp/speaker_recorded.wav", "speaker audio");
  // The first pass asks while recording, the second after pausing the same session. Paused does
  // not count as stopped, so both are refused.
  for (bool pause : {false, true}) {
    if (pause) {
      ASSERT_TRUE(rt_.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
        co_return co_await recorder_.pause(true);
      }));
    }
    const auto refused = reset();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Recording already started");
    // The contents must be unchanged, so the refusal has to come before the first write.
    EXPECT_EQ(testing::read_file(dir_ / "Tavio_data/tmp/microphone_recorded.wav"), "mic audio");
    EXPECT_EQ(testing::read_file(dir_ / "Tavio_data/tmp/speaker_recorded.wav"), "speaker audio");
  }
}

// Refuses every write to one file, with the given error.
class RefusingWrites final : public audio::FileWrites {
 public:
  RefusingWrites(std::string refused, std::error_code error)
      : refused_(std::move(refused)), error_(error) {}
  std::error_code write_whole(const std::string& path, std::span<const std::byte> bytes) override {
    // Compared by ending, because the recorder passes a path with directories while the test names
    // just the file. Other paths go on to the real writer, so a write to the microphone file would
    // really happen and be noticed.
    if (path.ends_with(refused_)) return error_;
    return audio::local_file_writes()->write_whole(path, bytes);
  }

 private:
  std::string refused_;
  std::error_code error_;
};

TEST_F(RecorderStop, AFailedSpeakerWriteLeavesTheMicrophoneFileAlone) {
  dir_.write_file("Tavio_data/tmp/microphone_recorded.wav", "mic audio");
  files_ = std::make_shared<RefusingWrites>("speaker_recorded.wav",
                                            std::make_error_code(std::errc::read_only_file_system));
  // The fixture's recorder was built before files_ was replaced, so a new one is needed for the
  // refusal to take effect.
  make_recorder();
  const auto failed = reset();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Failed to write file '"))
      << failed.error().message();
  EXPECT_TRUE(failed.error().message().ends_with("(non-retryable)")) << failed.error().message();
  // The reset ends at the speaker's failure with the microphone file still full. Emptying the
  // microphone file first would break this.
  EXPECT_EQ(testing::read_file(dir_ / "Tavio_data/tmp/microphone_recorded.wav"), "mic audio");
}

}  // namespace
}  // namespace tavio::app
