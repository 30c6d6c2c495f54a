/*
 * Runs first-generation captures against a simulated host and checks the WAV file, the log lines
 * and the events each one leaves behind. A test adds devices to the rig's host, starts a capture,
 * pumps frames through the device by hand and steers the capture with commands. The capture works
 * on its own detached thread, so the tests poll with a time limit before they pump or compare. A
 * file's contents are read only after the capture has ended, because until then the thread may
 * still be writing it.
 */
#include "app/audio/capture_devices/starts/first_generation/first_generation_start.h"

#include <gtest/gtest.h>

#include <fstream>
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
using platform::audio::SupportedBufferSize;
using platform::audio::SupportedStreamConfig;
namespace sim = platform::audio::sim;

// Has to equal kMicrophoneV1.target, since the log check below picks out its lines by this module
// name.
constexpr std::string_view kMic = "app::audio::capture_devices::microphone";
constexpr std::string_view kSpeakers = "app::audio::capture_devices::speakers";

SupportedStreamConfig i16(std::uint16_t channels) {
  return {channels, 48000, SupportedBufferSize::unknown(), SampleFormat::I16};
}

// Wires a simulated host and an event recorder into a CaptureApp. The temporary directory is
// declared first and so removed last. Every start of one rig writes to the same path, so a second
// start meets the file the first one left.
struct V1Rig {
  V1Rig() {
    app.backend = std::make_shared<CaptureBackend>(
        host, std::make_shared<sim::SimProcessLoopbackClient>(),
        std::make_shared<sim::SimProcessTable>());
    app.events = events;
  }
  std::filesystem::path path() const { return dir / "v1.wav"; }
  V1StartResult start(const V1Side& side, std::optional<std::string> name) {
    // Calls the synchronous body directly, so these tests need no runtime to drive a coroutine.
    return start_first_generation(side, app, name, path().string());
  }
  // The capture has ended once its receiving end is gone; its thread ends right after.
  static bool wait_ended(V1CommandSender& sender) {
    // Gives up after 1000 waits of 5 ms, about 5 s, and returns false, so a capture that does not
    // end fails the test instead of hanging it. The caller has to keep the sender it passes, as
    // that is what reveals the closed channel.
    for (int i = 0; i < 1000; ++i) {
      if (sender.is_closed()) {
        std::this_thread::sleep_for(20ms);
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  testing::TempDir dir;
  std::shared_ptr<sim::SimHost> host = std::make_shared<sim::SimHost>();
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  CaptureApp app;
};

// Pumps until the stream plays (the capture thread starts it on its own time).
void pump_playing(sim::SimDevice& device, std::uint32_t frames) {
  // Frames pumped before the stream plays would not be recorded, hence the wait of up to 2 s (400
  // times 5 ms). On a timeout it pumps anyway, and the caller's later checks show the loss.
  for (int i = 0; i < 400 && device.playing_stream_count() == 0; ++i) std::this_thread::sleep_for(5ms);
  device.pump(frames);
}

TEST(FirstGenerationStart, AMicrophoneCaptureWritesItsSamplesAndObeysItsCommands) {
  V1Rig rig;
  auto mic = rig.host->add_input_device("Desk Mic", i16(2));
  rig.host->set_default_input(mic);
  // 4800 samples are 2400 stereo frames, exactly what the two pumps outside the pause deliver
  // (1200 + 1200).
  std::vector<float> signal(4800);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    // Each value is a whole number of 16-bit steps, from -100 to 99: i = 0 gives -100/32768 and i
    // = 150 gives 50/32768. Such values survive the trip through 16-bit samples unchanged, so the
    // file can be compared for exact equality.
    signal[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 32768.0f;
  }
  mic->set_source(sim::samples(signal));
  testing::LogCapture logs;
  auto started = rig.start(kMicrophoneV1, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->device_name, "Desk Mic");
  pump_playing(*mic, 1200);
  ASSERT_TRUE(started->commands.try_send(V1CaptureCommand::Pause));
  // A second Pause has to be harmless. It is still logged, which is why the expected lines hold
  // "Pause recording" twice.
  ASSERT_TRUE(started->commands.try_send(V1CaptureCommand::Pause));
  // The command is handled on the capture thread, so the stream may play on for a moment; pumping
  // before it has stopped would record frames meant to be lost.
  for (int i = 0; i < 400 && mic->playing_stream_count() != 0; ++i) std::this_thread::sleep_for(5ms);
  mic->pump(1200);  // paused: nothing arrives
  ASSERT_TRUE(started->commands.try_send(V1CaptureCommand::Resume));
  pump_playing(*mic, 1200);
  ASSERT_TRUE(started->commands.try_send(V1CaptureCommand::Stop));
  ASSERT_TRUE(V1Rig::wait_ended(started->commands));
  // With the receiving end gone, sending has to fail rather than queue a command nobody will read.
  EXPECT_FALSE(started->commands.try_send(V1CaptureCommand::Stop));

  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->channels, 2);
  // Nothing was captured while paused: the file is the signal, whole.
  EXPECT_EQ(read->samples, signal);
  const std::string path = rig.path().string();
  // The whole list is compared, so an extra line in this module or a changed order fails the test.
  // The order is fixed because the start logs its four lines before it launches the thread, which
  // writes the rest. The start's lines use the side's tag, the command lines its command_tag.
  EXPECT_EQ(logs.messages_for(kMic),
            (std::vector<std::string>{
                "[Microphone V1] Starting recording to: " + path,
                "[Microphone V1] Recording from input device: Desk Mic",
                "[Microphone V1] Default config: " + platform::audio::describe(i16(2)),
                "[Microphone V1] Recording with the first-generation recorder",
                "Recording from input device: Desk Mic", "[Microphone] Pause recording",
                "[Microphone] Pause recording", "[Microphone] Resume recording",
                "[Microphone] Stop recording", "[Microphone] Recording complete!"}));
  EXPECT_TRUE(rig.events->emitted().empty());
}

TEST(FirstGenerationStart, DroppingEverySenderFinalisesLikeStopWithoutItsLine) {
  V1Rig rig;
  auto mic = rig.host->add_input_device("Desk Mic", i16(1));
  mic->set_source(sim::tone(440, 0.5f));
  testing::LogCapture logs;
  auto started = rig.start(kMicrophoneV1, "Desk Mic");
  ASSERT_TRUE(started) << started.error();
  pump_playing(*mic, 480);
  // A second sender to the same channel. The capture ends only when both are gone, so each is
  // moved into a local that dies at the end of its block.
  auto probe = started->commands;
  { auto dropped = std::move(started->commands); }
  { auto dropped = std::move(probe); }
  // No sender is left to watch: wait for the completion line instead.
  for (int i = 0; i < 400 && !logs.contains("[Microphone] Recording complete!"); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(logs.contains("[Microphone V1] Recording request on: Desk Mic"));
  // The closed channel ends the capture without a Stop command being received, so the completion
  // line appears but the stop line does not.
  EXPECT_FALSE(logs.contains("[Microphone] Stop recording"));
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  // One channel, so the 480 pumped frames are 480 samples.
  EXPECT_EQ(read->samples.size(), 480u);
}

TEST(FirstGenerationStart, UnsupportedStreamFormatsAreReportedAndLeaveAHeaderOnlyFile) {
  for (const V1Side* side : {&kMicrophoneV1, &kSpeakersV1}) {
    SCOPED_TRACE(side->tag);
    V1Rig rig;
    // The start opens a WAV file for this format without complaint; it is the capture thread that
    // refuses it.
    const SupportedStreamConfig u16{2, 48000, SupportedBufferSize::unknown(), SampleFormat::U16};
    auto device = side == &kMicrophoneV1 ? rig.host->add_input_device("Dev", u16)
                                         : rig.host->add_output_device("Dev", u16);
    testing::LogCapture logs;
    auto started = rig.start(*side, "Dev");
    ASSERT_TRUE(started) << started.error();  // the start succeeds; the capture reports
    ASSERT_TRUE(V1Rig::wait_ended(started->commands));
    const bool mic = side == &kMicrophoneV1;
    // The event and the log line word the same refusal differently: the event begins with the
    // side's ui_prefix and carries its format_code, the log line begins with format_tag.
    EXPECT_EQ(rig.events->emitted(),
              (std::vector<RecordedCaptureEvents::Emitted>{
                  {mic ? "[Microphone Error]: Unsupported sample format 'U16'"
                       : "[Speaker Error]: Unsupported sample format 'U16'",
                   std::string(mic ? "AUDIO_MIC_FORMAT_UNSUPPORTED"
                                   : "AUDIO_SPEAKER_FORMAT_UNSUPPORTED")}}));
    EXPECT_TRUE(logs.contains(mic ? "[Microphone] Unsupported sample format 'U16'"
                                  : "[Speaker] Unsupported sample format 'U16'"));
    // A refused format must not look like a finished recording in the log.
    EXPECT_FALSE(logs.contains("Recording complete!"));
    EXPECT_EQ(device->live_stream_count(), 0u);
    auto read = read_wav(rig.path());
    // The file has to be readable as a WAV even though no sample was ever written.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->samples.empty());
  }
}

TEST(FirstGenerationStart, ASpeakerCaptureRecordsTheLoopbackAndPlaysSilenceMeanwhile) {
  V1Rig rig;
  auto speakers = rig.host->add_output_device("Speakers", i16(2));
  rig.host->set_default_output(speakers);
  speakers->set_source(sim::tone(1000, 0.5f));
  testing::LogCapture logs;
  auto started = rig.start(kSpeakersV1, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 400 && speakers->playing_stream_count() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(speakers->playing_stream_count(), 2u);  // loopback and silence
  speakers->pump(960);
  ASSERT_TRUE(started->commands.try_send(V1CaptureCommand::Pause));
  // Pause has to halt both streams, the silence as well as the loopback, so the wait is for zero
  // and not for one.
  for (int i = 0; i < 400 && speakers->playing_stream_count() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(speakers->playing_stream_count(), 0u);
  // Stop is sent while the capture is paused: it has to end and finish its file without a Resume
  // first.
  ASSERT_TRUE(started->commands.try_send(V1CaptureCommand::Stop));
  ASSERT_TRUE(V1Rig::wait_ended(started->commands));
  EXPECT_EQ(speakers->live_stream_count(), 0u);
  auto read = read_wav(rig.path());
  ASSERT_TRUE(read);
  // 960 frames of two channels make 1920 samples.
  EXPECT_EQ(read->samples.size(), 1920u);
  // The speakers' command lines carry "V1" in their tag, while the microphone's read plain
  // "[Microphone]".
  EXPECT_TRUE(logs.contains("[Speakers V1] Pause recording"));
  EXPECT_TRUE(logs.contains("[Speakers V1] Recording complete!"));
}

TEST(FirstGenerationStart, ASilenceStreamThatCannotBeBuiltEndsTheSpeakerCapture) {
  V1Rig rig;
  auto speakers = rig.host->add_output_device("Speakers", i16(2));
  // Only F32 builds are made to fail. The device's own format is I16, so the loopback is
  // unaffected and the failure falls on the silence stream.
  speakers->fail_build(SampleFormat::F32, AudioError::stream_config_not_supported());
  testing::LogCapture logs;
  auto started = rig.start(kSpeakersV1, "Speakers");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(V1Rig::wait_ended(started->commands));
  const std::string text = AudioError::stream_config_not_supported().message();
  EXPECT_EQ(rig.events->emitted(),
            (std::vector<RecordedCaptureEvents::Emitted>{
                {"[Speaker Error]: Failed to create silence stream: " + text,
                 std::string("AUDIO_SPEAKER_SILENCE_FAILED")}}));
  EXPECT_TRUE(logs.contains("[Speakers V1] Failed to create output stream: " + text));
  // The loopback must not be left behind when its companion stream fails.
  EXPECT_EQ(speakers->live_stream_count(), 0u);
}

TEST(FirstGenerationStart, StreamErrorsReachTheUiAndTheCaptureGoesOn) {
  V1Rig rig;
  auto mic = rig.host->add_input_device("Desk Mic", i16(1));
  auto started = rig.start(kMicrophoneV1, "Desk Mic");
  ASSERT_TRUE(started);
  // The stream has to be playing before the error is injected, so that it arrives as a running
  // stream's error and not as a failed start.
  pump_playing(*mic, 10);
  mic->inject_error(AudioError::device_not_available());
  for (int i = 0; i < 400 && rig.events->emitted().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.events->emitted(),
            (std::vector<RecordedCaptureEvents::Emitted>{
                {"[Microphone Error]: " + AudioError::device_not_available().message(),
                 std::string("AUDIO_MIC_STREAM_ERROR")}}));
  // A successful send shows that the receiving end still exists, so the error did not end the
  // capture.
  EXPECT_TRUE(started->commands.try_send(V1CaptureCommand::Stop));
  ASSERT_TRUE(V1Rig::wait_ended(started->commands));
}

TEST(FirstGenerationStart, FailedStartsStartNothing) {
  struct Case {
    const char* label;
    const V1Side* side;
    std::optional<std::string> name;
    std::string error;
  };
  // No rig below sets a default device, so the first two cases fail although devices exist. The
  // others fail because a name is looked up among the devices of its own side and has to match
  // exactly.
  const Case cases[] = {
      {"no default input", &kMicrophoneV1, std::nullopt,
       "[Microphone V1] No input devices available"},
      {"no default output", &kSpeakersV1, std::nullopt,
       "[Speakers V1] No output devices available"},
      {"a microphone's name to the speakers", &kSpeakersV1, "Desk Mic",
       "[Speakers V1] Device \"Desk Mic\" not found"},
      {"case differs", &kMicrophoneV1, "desk mic", "[Microphone V1] Device \"desk mic\" not found"},
      {"trailing blank", &kMicrophoneV1, "Desk Mic ",
       "[Microphone V1] Device \"Desk Mic \" not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new rig for each case gives an empty directory and an empty event list, which the checks
    // below rely on.
    V1Rig rig;
    rig.host->add_input_device("Desk Mic", i16(1));
    rig.host->add_output_device("Speakers", i16(2));
    rig.host->add_output_device("Headset", i16(2));
    testing::LogCapture logs;
    auto started = rig.start(*c.side, c.name);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    // The device is chosen before the working file is opened, so a failed choice leaves no file.
    EXPECT_FALSE(std::filesystem::exists(rig.path()));
    EXPECT_TRUE(rig.events->emitted().empty());
    if (c.name && c.side == &kSpeakersV1) {
      EXPECT_TRUE(logs.contains("[Speakers V1] Device \"Desk Mic\" not found on client device"));
      // The names come in the order the devices were added, and the microphone is absent because
      // the list covers output devices alone.
      EXPECT_TRUE(logs.contains("[Speakers V1] Current avalaible devices: Speakers, Headset"));
    }
  }
}

TEST(FirstGenerationStart, NamesAndConfigurationsAsTheDeviceGivesThem) {
  {
    // Two devices of one name: the first; an unreadable name counts as "Unknown Device".
    V1Rig rig;
    // The twins differ in channel count so that the file can tell which was opened: one channel
    // means the first.
    auto first = rig.host->add_input_device("Twin", i16(1));
    rig.host->add_input_device("Twin", i16(2));
    auto nameless = rig.host->add_input_device("x", i16(1));
    // Replaces the name "x" by an error, so the device can be found under the fallback name alone.
    nameless->set_name(std::unexpected(AudioError::backend("no name")));
    auto started = rig.start(kMicrophoneV1, "Twin");
    ASSERT_TRUE(started);
    // Sent without waiting for the stream to play: the command waits in the channel until the
    // capture thread reads it.
    ASSERT_TRUE(started->commands.try_send(V1CaptureCommand::Stop));
    ASSERT_TRUE(V1Rig::wait_ended(started->commands));
    EXPECT_EQ(read_wav(rig.path())->channels, 1);
    // Uses the same path as the capture before it, which is why that one had to end first.
    auto unknown = rig.start(kMicrophoneV1, "Unknown Device");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->device_name, "Unknown Device");
    ASSERT_TRUE(unknown->commands.try_send(V1CaptureCommand::Stop));
    ASSERT_TRUE(V1Rig::wait_ended(unknown->commands));
  }
  {
    V1Rig rig;
    auto broken = rig.host->add_input_device("Broken", i16(1));
    // The device is found by name, so the start gets past the choice and fails on the
    // configuration.
    broken->set_default_config(std::unexpected(AudioError::device_not_available()));
    auto started = rig.start(kMicrophoneV1, "Broken");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "[Microphone V1] Failed to get default config: " +
                                   AudioError::device_not_available().message());
  }
  {
    V1Rig rig;
    rig.host->add_input_device(
        "Wide", SupportedStreamConfig{2, 48000, SupportedBufferSize::unknown(), SampleFormat::F64});
    {
      // Puts something that is not a WAV file where the recording will go, to show what a refused
      // start does to it.
      std::ofstream old(rig.path());
      old << "an older recording";
    }
    auto started = rig.start(kMicrophoneV1, "Wide");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "The wave format of the file is not supported.");
    // The refusal comes after the file has been emptied, so the earlier contents are gone even
    // though no capture was started.
    EXPECT_EQ(std::filesystem::file_size(rig.path()), 0u);
  }
}

}  // namespace
}  // namespace tavio::app::audio
