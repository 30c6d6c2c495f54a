// Captures started the way the recorder starts them, on the private PulseAudio daemon: the
// microphone hears the tone played into it and the system audio the tone played on the output
// device, and each ends as a WAV file holding its tone.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app/audio/capture_devices/starts/first_generation/first_generation_start.h"
#include "app/audio/capture_devices/starts/second_generation_start.h"
#include "app/audio/record/consumers/wav_test_support_for_test.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "platform/audio/linux/proc_process_table.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/pulse_process_loopback.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "runtime/runtime.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
namespace tools = platform::audio::pulse::test_tools;

// The two tones have to stay well apart in frequency, because expect_tone tells a microphone
// recording from a system audio recording by nothing else.
constexpr double kMicTone = 440;
constexpr double kSpeakerTone = 1000;

// The first channel of the file's last second.
std::vector<float> last_second(const ReadBack& wav) {
  std::vector<float> mono;
  const std::size_t channels = static_cast<std::size_t>(wav.channels);
  // The bound leaves out an incomplete last frame: five stereo samples give i = 0 and i = 2, so
  // two values.
  for (std::size_t i = 0; i + channels <= wav.samples.size(); i += channels) {
    mono.push_back(wav.samples[i]);
  }
  const std::size_t rate = static_cast<std::size_t>(wav.sample_rate);
  // Keeping the tail leaves out whatever was recorded while the streams were starting. At 48000 Hz
  // a 3 s recording holds 144000 values, and the first 96000 go; a recording shorter than a second
  // is kept whole.
  if (mono.size() > rate) mono.erase(mono.begin(), mono.end() - rate);
  return mono;
}

// The file holds `tone` clearly, and not the other source's.
void expect_tone(const std::filesystem::path& path, double tone, double other) {
  SCOPED_TRACE(path.filename().string());
  auto wav = read_wav(path);
  // A failed ASSERT leaves this helper but not the test that called it, so the other file is still
  // checked.
  ASSERT_TRUE(wav);
  ASSERT_GT(wav->samples.size(), static_cast<std::size_t>(wav->sample_rate));
  const auto tail = last_second(*wav);
  const double heard = tools::tone_power(tail, tone, wav->sample_rate);
  // The absolute floor is needed beside the ratio: in a nearly silent file, one tiny power could
  // still be ten times another.
  EXPECT_GT(heard, 0.001);
  EXPECT_GT(heard, 10 * tools::tone_power(tail, other, wav->sample_rate));
}

// Holds everything one test needs. The members are built in declaration order before the
// constructor's body runs, so the body may use dir, devices and events although they are declared
// below it. They are destroyed in reverse, so both players and the runtime go before the temporary
// directory and the test devices.
struct PulseRig {
  PulseRig() {
    app.backend = std::make_shared<CaptureBackend>(
        platform::audio::pulse::make_pulse_host(),
        std::make_shared<platform::audio::pulse::PulseProcessLoopbackClient>(),
        std::make_shared<platform::audio::linux_backend::ProcProcessTable>());
    app.events = events;
    tools::write_tone(dir / "mic_tone.wav", kMicTone, 30);
    tools::write_tone(dir / "speaker_tone.wav", kSpeakerTone, 30);
    into_mic.emplace(dir / "mic_tone.wav", devices.feed_sink());
    on_speaker.emplace(dir / "speaker_tone.wav", devices.speaker_sink());
  }
  // Once both captures have ended: each file holds its own tone, and nothing went wrong.
  void check_recordings() {
    into_mic.reset();
    on_speaker.reset();
    expect_tone(mic_path, kMicTone, kSpeakerTone);
    expect_tone(speaker_path, kSpeakerTone, kMicTone);
    // Both captures report to this one recorder of events, so an error from either of them fails
    // the check.
    EXPECT_TRUE(events->emitted().empty());
  }
  tools::TestDevices devices{"Starts"};
  testing::TempDir dir;
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  CaptureApp app;
  runtime::Runtime rt{{.worker_threads = 2, .thread_name = "starts-test"}};
  // Optional, so that a player can be created after its tone file is written and ended early by
  // check_recordings.
  std::optional<tools::Player> into_mic;
  std::optional<tools::Player> on_speaker;
  const std::string mic_path = (dir / "microphone_recorded.wav").string();
  const std::string speaker_path = (dir / "speaker_recorded.wav").string();
};

TEST(CaptureStartsOnPulse, SecondGenerationMicrophoneAndSystemAudioRecordTheirTones) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  PulseRig rig;
  ASSERT_TRUE(rig.devices.loaded());
  const std::string& mic_path = rig.mic_path;
  const std::string& speaker_path = rig.speaker_path;
  // The lambda captures by reference, which holds because block_on keeps this stack frame waiting
  // until the coroutine is done.
  auto mic = rig.rt.block_on([&]() -> boost::asio::awaitable<CaptureStartResult> {
    co_return co_await MicrophoneV2::start(rig.app, mic_path, rig.devices.mic_description());
  });
  ASSERT_TRUE(mic) << mic.error().message;
  auto speaker = rig.rt.block_on([&]() -> boost::asio::awaitable<CaptureStartResult> {
    co_return co_await SpeakersV2::start(rig.app, speaker_path,
                                         rig.devices.speaker_description());
  });
  ASSERT_TRUE(speaker) << speaker.error().message;
  EXPECT_TRUE(mic->spec());
  EXPECT_TRUE(speaker->spec());

  // Three seconds is well over the one second that last_second keeps, so the start of the streams
  // falls outside the measured part.
  std::this_thread::sleep_for(3s);
  for (auto* handle : {&*mic, &*speaker}) {
    auto stopped = rig.rt.block_on(
        [&]() -> boost::asio::awaitable<std::expected<WriterStatsSnapshot, RecordError>> {
          co_return co_await handle->stop();
        });
    EXPECT_TRUE(stopped) << stopped.error().message();
  }
  rig.check_recordings();
}

TEST(CaptureStartsOnPulse, FirstGenerationMicrophoneAndSystemAudioRecordTheirTones) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  PulseRig rig;
  ASSERT_TRUE(rig.devices.loaded());
  const std::string& mic_path = rig.mic_path;
  const std::string& speaker_path = rig.speaker_path;
  auto mic = rig.rt.block_on([&]() -> boost::asio::awaitable<V1StartResult> {
    // The first generation takes the device name before the path, the second the path before the
    // name. Both are strings, so a swapped pair would still compile.
    co_return co_await MicrophoneV1::start(rig.app, rig.devices.mic_description(), mic_path);
  });
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(mic->device_name, rig.devices.mic_description());
  auto speaker = rig.rt.block_on([&]() -> boost::asio::awaitable<V1StartResult> {
    co_return co_await SpeakersV1::start(rig.app, rig.devices.speaker_description(),
                                         speaker_path);
  });
  ASSERT_TRUE(speaker) << speaker.error();

  std::this_thread::sleep_for(3s);
  for (auto* capture : {&*mic, &*speaker}) {
    ASSERT_TRUE(capture->commands.try_send(V1CaptureCommand::Stop));
    // Stop is only a queued command here, with no result to await, so the test polls for the
    // receiving end to go: at most 1000 waits of 5 ms, about 5 s.
    for (int i = 0; i < 1000 && !capture->commands.is_closed(); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(capture->commands.is_closed());
  }
  std::this_thread::sleep_for(50ms);
  rig.check_recordings();
}

}  // namespace
}  // namespace tavio::app::audio
