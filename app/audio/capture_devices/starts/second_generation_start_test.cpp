/*
 * Runs both capture starts against a simulated audio host, process table and loopback client, and
 * checks what reaches the caller, the log, the UI events and the disk. A shared rig owns the
 * simulated parts and a one-thread runtime, and turns the coroutines into blocking calls. Tests
 * prepare devices or processes first, start a capture through the rig, then look at the simulated
 * objects they still share with it. Work that finishes on another thread is awaited by polling
 * with an upper limit, so a failure ends in an expectation and not in a hang.
 */
#include "app/audio/capture_devices/starts/second_generation_start.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/audio/record/consumers/wav_test_support_for_test.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "platform/audio/sim/sim_host.h"
#include "platform/audio/sim/sim_process_loopback.h"
#include "platform/audio/sim/sim_sessions.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioError;
using platform::audio::SampleFormat;
namespace sim = platform::audio::sim;

// The pid in this text has to match the one in the exited-process test, which compares the whole
// message.
constexpr char kNotRunning[] =
    "Process 4242 is not running. It may have exited since the device list was refreshed.";

// Holds one simulated machine with a default microphone and default speakers. Member order
// matters: the constructor body uses members initialised before it, and destruction runs in
// reverse, so the runtime goes first while the devices, events and temporary directory still
// exist.
struct SimCaptureRig {
  SimCaptureRig() {
    mic = host->add_input_device("Desk Mic");
    speakers = host->add_output_device("Speakers");
    host->set_default_input(mic);
    host->set_default_output(speakers);
    // The backend and the process lookup share one table, so a process added by a test is seen
    // both by the running check and by the loopback capture.
    app.backend = std::make_shared<CaptureBackend>(host, loopback, table);
    app.processes = std::make_shared<AudioSessionProcesses>(
        std::make_shared<sim::SimAudioSessionEnumerator>(), table,
        std::make_shared<sim::SimIconLoader>());
    app.events = events;
  }

  // Starts the microphone or the speakers and blocks until the result is there. The lambda
  // captures by reference, which holds because block_on does not return before the coroutine has
  // finished with `path` and `name`.
  CaptureStartResult start(bool microphone, std::optional<std::string> name,
                           const std::string& file) {
    const std::string path = (dir / file).string();
    return rt.block_on([&]() -> boost::asio::awaitable<CaptureStartResult> {
      if (microphone) co_return co_await MicrophoneV2::start(app, path, std::move(name));
      co_return co_await SpeakersV2::start(app, path, std::move(name));
    });
  }

  // Blocks until the capture has stopped and gives back its writer statistics or error. The handle
  // stays with the caller.
  std::expected<WriterStatsSnapshot, RecordError> stop(RecordingHandle& handle) {
    return rt.block_on(
        [&]() -> boost::asio::awaitable<std::expected<WriterStatsSnapshot, RecordError>> {
          co_return co_await handle.stop();
        });
  }

  testing::TempDir dir;
  std::shared_ptr<sim::SimHost> host = std::make_shared<sim::SimHost>();
  std::shared_ptr<sim::SimDevice> mic;
  std::shared_ptr<sim::SimDevice> speakers;
  std::shared_ptr<sim::SimProcessLoopbackClient> loopback =
      std::make_shared<sim::SimProcessLoopbackClient>();
  std::shared_ptr<sim::SimProcessTable> table = std::make_shared<sim::SimProcessTable>();
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  CaptureApp app;
  runtime::Runtime rt{{.worker_threads = 1, .thread_name = "v2-test"}};
};

// Covers the edges of the id parser. Zero is a valid id and must differ from "not a process
// source"; 4294967295 is the largest 32-bit value and one more must be refused, not wrapped. The
// prefix is matched with its case and at the very start of the name, so the last two names are
// ordinary devices.
TEST(ProcessSourceId, OnlyAPlainDecimalU32AfterThePrefix) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> id;
  };
  for (const Case& c : {Case{"__PROCESS__:42", 42}, Case{"__PROCESS__:+42", 42},
                        Case{"__PROCESS__:4294967295", 4294967295u},
                        Case{"__PROCESS__:0", 0u}, Case{"__PROCESS__:", std::nullopt},
                        Case{"__PROCESS__:+", std::nullopt}, Case{"__PROCESS__:-1", std::nullopt},
                        Case{"__PROCESS__:++1", std::nullopt},
                        Case{"__PROCESS__:4294967296", std::nullopt},
                        Case{"__PROCESS__: 42", std::nullopt}, Case{"__PROCESS__:42a", std::nullopt},
                        Case{"__process__:42", std::nullopt},
                        Case{"Speakers __PROCESS__:42", std::nullopt}}) {
    // Streams the name on failure, because the loop would otherwise not show which case went
    // wrong.
    EXPECT_EQ(process_source_id(c.name), c.id) << c.name;
  }
}

// Pins the settings one by one, so a changed value has to be changed here as well. The durations
// compare by length, whatever unit each field is stored in.
TEST(SecondGenerationStart, TheSettingsAreTheRecordersFixedValues) {
  const CaptureConfig config = second_generation_capture_config();
  EXPECT_EQ(config.batch_size, 8192u);
  EXPECT_EQ(config.channel_capacity, 128u);
  EXPECT_EQ(config.max_buffer_size, 1048576u);
  EXPECT_EQ(config.max_write_errors, 10u);
  EXPECT_EQ(config.integrity.window, 10s);
  EXPECT_EQ(config.integrity.grace_period, 3s);
  EXPECT_EQ(config.integrity.max_consecutive_drops, 200u);
  EXPECT_EQ(config.integrity.max_drop_rate, 0.01);
  EXPECT_TRUE(config.integrity.auto_terminate);
  EXPECT_EQ(config.write_timeout, 15s);
  EXPECT_EQ(config.silence_timeout, 200ms);
}

TEST(SecondGenerationStart, DefaultMicrophoneRecordsAndReturnsAPlayingHandleWithItsFormat) {
  SimCaptureRig rig;
  testing::LogCapture logs;
  // Set before the start, so the stream has a signal from its first frames.
  rig.mic->set_source(sim::tone(440, 0.5f));
  auto handle = rig.start(true, std::nullopt, "microphone.wav");
  ASSERT_TRUE(handle) << handle.error().message;
  EXPECT_EQ(handle->spec(), (AudioSpec{2, 48000}));
  EXPECT_EQ(handle->device_name(), "Desk Mic");
  EXPECT_EQ(rig.mic->playing_stream_count(), 1u);
  // Ten pumps of 4800 frames give 48000 frames, one second at 48000 Hz. With two channels that
  // makes the 96000 samples expected in the file.
  for (int i = 0; i < 10; ++i) rig.mic->pump(4800);
  // The file is read after the stop has returned, when the recorder is done with it; reading
  // earlier could find fewer samples.
  auto stopped = rig.stop(*handle);
  ASSERT_TRUE(stopped) << stopped.error().message();
  auto read = read_wav(rig.dir / "microphone.wav");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->channels, 2);
  EXPECT_EQ(read->samples.size(), 96000u);
  // An absent name is logged as None, although the handle reports the default device's real name.
  EXPECT_TRUE(logs.contains("[Microphone V2] Starting recording to: " +
                            (rig.dir / "microphone.wav").string() + " with device: None"));
  EXPECT_TRUE(logs.contains("[Microphone V2] Successfully started recording"));
  EXPECT_TRUE(rig.events->emitted().empty());
}

// A given name appears in the log wrapped in Some and quotes, so a device that is really called
// None cannot be confused with no name at all.
TEST(SecondGenerationStart, NamedDevicesAreLoggedInTheirDebugForm) {
  SimCaptureRig rig;
  testing::LogCapture logs;
  auto handle = rig.start(false, "Speakers", "speaker.wav");
  ASSERT_TRUE(handle) << handle.error().message;
  EXPECT_EQ(handle->device_name(), "Speakers");
  EXPECT_TRUE(logs.contains("with device: Some(\"Speakers\")"));
  EXPECT_TRUE(logs.contains("[Speakers V2] Successfully started recording"));
  (void)rig.stop(*handle);
}

// Failures of the pipeline's start and of play, with the event each sends.
TEST(SecondGenerationStart, FailuresAreLoggedToldWithHintsAndReturnedPlain) {
  struct Case {
    const char* label;
    bool microphone;
    bool fail_in_play;  // else the build fails
    const char* text;
    std::string event;
    const char* code;
    RecordError::Kind kind;
  };
  // The error's own wording in front of the backend text. Together they form the plain message,
  // for example "Audio stream play error: A backend-specific error has occurred: device busy".
  const std::string build = "Build stream error: A backend-specific error has occurred: ";
  const std::string play = "Audio stream play error: A backend-specific error has occurred: ";
  // The cases cross side and stage. The same refusal words get a hint in the microphone build case
  // but not in the speaker build case, "ACCESS DENIED" shows that matching ignores case, and
  // "device busy" shows that a play failure without permission words stays unhinted.
  const Case cases[] = {
      {"mic build, access denied", true, false, "ACCESS DENIED by policy",
       "[MicrophoneV2 Error]: " + build +
           "ACCESS DENIED by policy. Enable microphone access in system settings.",
       "AUDIO_MIC_RECORD_FAILED", RecordError::Kind::BuildStreamError},
      {"speaker build, never hinted", false, false, "access denied",
       "[SpeakersV2 Error]: " + build + "access denied", "AUDIO_SPEAKER_RECORD_FAILED",
       RecordError::Kind::BuildStreamError},
      {"speaker play, NotAllowedError", false, true, "NotAllowedError",
       "[SpeakersV2 Error]: " + play +
           "NotAllowedError. Enable system audio access in settings or run as administrator.",
       "AUDIO_SPEAKER_START_FAILED", RecordError::Kind::PlayStreamError},
      {"mic play, no permission words", true, true, "device busy",
       "[MicrophoneV2 Error]: " + play + "device busy", "AUDIO_MIC_START_FAILED",
       RecordError::Kind::PlayStreamError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new rig and log for each case keep events and lines of one case from satisfying the checks
    // of the next.
    SimCaptureRig rig;
    testing::LogCapture logs;
    auto& device = c.microphone ? rig.mic : rig.speakers;
    if (c.fail_in_play) {
      // The failure is set for the F32 format, the one the simulated stream has to be using for
      // the case to fail at all.
      device->fail_play(SampleFormat::F32, AudioError::backend(c.text));
    } else {
      device->fail_build(SampleFormat::F32, AudioError::backend(c.text));
    }
    auto handle = rig.start(c.microphone, std::nullopt, "out.wav");
    ASSERT_FALSE(handle);
    // Asserted and not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(handle.error().record);
    EXPECT_EQ(handle.error().record->kind(), c.kind);
    const std::string plain = (c.fail_in_play ? play : build) + c.text;
    EXPECT_EQ(handle.error().message, plain);
    const std::string tag = c.microphone ? "[Microphone V2] " : "[Speakers V2] ";
    EXPECT_TRUE(logs.contains(tag +
                              (c.fail_in_play ? "Failed to start audio stream: "
                                              : "Failed to start recording: ") +
                              plain));
    EXPECT_FALSE(logs.contains("Enable "));  // the hint is only for the UI
    // Compares the whole list, so a second event would fail the test as well as a wrong one.
    EXPECT_EQ(rig.events->emitted(),
              (std::vector<RecordedCaptureEvents::Emitted>{{c.event, std::string(c.code)}}));
    // A capture that would not play has been stopped: its stream is gone.
    for (int i = 0; i < 200 && device->live_stream_count() != 0; ++i) std::this_thread::sleep_for(5ms);
    // The loop above waits at most 200 * 5 ms, one second, for the stream to disappear; this check
    // then decides.
    EXPECT_EQ(device->live_stream_count(), 0u);
  }
}

// The rig's device is called "Speakers", so the lower-case name matches nothing. The failure comes
// from the pipeline's start and therefore carries the record code, and its event is the prefix
// plus the plain message.
TEST(SecondGenerationStart, AnUnknownSpeakerNameFailsAsARecordFailure) {
  SimCaptureRig rig;
  auto handle = rig.start(false, "speakers", "out.wav");
  ASSERT_FALSE(handle);
  ASSERT_EQ(rig.events->emitted().size(), 1u);
  EXPECT_EQ(rig.events->emitted()[0].error_code, "AUDIO_SPEAKER_RECORD_FAILED");
  EXPECT_EQ(rig.events->emitted()[0].message, "[SpeakersV2 Error]: " + handle.error().message);
}

TEST(SecondGenerationStart, ARunningProcessIsCapturedThroughItsLoopback) {
  SimCaptureRig rig;
  testing::LogCapture logs;
  platform::audio::ProcessEntry player;
  player.pid = 4242;
  player.exe_name = "player";
  // An arbitrary value to follow: the start request names just the pid, so finding 77 in the
  // loopback target below shows that it came from the process table.
  player.start_time = 77;
  rig.table->add(player);
  auto handle = rig.start(false, "__PROCESS__:4242", "process.wav");
  ASSERT_TRUE(handle) << handle.error().message;
  EXPECT_EQ(handle->device_name(), "Process 4242");
  EXPECT_EQ(handle->spec(), (AudioSpec{2, 48000}));
  EXPECT_TRUE(logs.contains("[Speakers V2] Using process loopback for PID 4242"));
  // The loopback may begin after the start has returned, so this waits up to one second before
  // looking at its targets.
  for (int i = 0; i < 200 && rig.loopback->started() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(rig.loopback->targets().size(), 1u);
  EXPECT_EQ(rig.loopback->targets()[0].process_id, 4242u);
  EXPECT_EQ(rig.loopback->targets()[0].start_time, 77u);
  auto stopped = rig.stop(*handle);
  EXPECT_TRUE(stopped) << stopped.error().message();
  // The producer's capture thread ends on its own after Stop.
  for (int i = 0; i < 400 && rig.loopback->stopped() == 0; ++i) std::this_thread::sleep_for(5ms);
  // Exactly one stop is expected, after a wait of up to 400 * 5 ms, two seconds.
  EXPECT_EQ(rig.loopback->stopped(), 1u);
}

// The table is empty, so pid 4242 is not running. The plus sign is accepted by the parser, and the
// message shows the number without it.
TEST(SecondGenerationStart, AnExitedProcessStartsNothingAndTellsOnlyTheCaller) {
  SimCaptureRig rig;
  testing::LogCapture logs;
  auto handle = rig.start(false, "__PROCESS__:+4242", "process.wav");
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().message, kNotRunning);
  EXPECT_FALSE(handle.error().record);
  EXPECT_TRUE(rig.events->emitted().empty());
  // Neither a loopback client nor an output file may be created, since the refusal comes before
  // the pipeline is reached.
  EXPECT_EQ(rig.loopback->opened(), 0u);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "process.wav"));
  EXPECT_FALSE(logs.contains("Failed to start"));
}

// Pid 7 is in the table, so the speakers' running check would accept this name. The microphone
// must treat it as a device name and fail with NoInputDevice, without opening the loopback.
TEST(SecondGenerationStart, TheMicrophoneGivesProcessNamesNoMeaning) {
  SimCaptureRig rig;
  platform::audio::ProcessEntry entry;
  entry.pid = 7;
  rig.table->add(entry);
  auto handle = rig.start(true, "__PROCESS__:7", "out.wav");
  ASSERT_FALSE(handle);
  ASSERT_TRUE(handle.error().record);
  EXPECT_EQ(handle.error().record->kind(), RecordError::Kind::NoInputDevice);
  EXPECT_EQ(rig.loopback->opened(), 0u);
}

}  // namespace
}  // namespace tavio::app::audio
