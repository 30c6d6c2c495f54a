// Captures started the way the recorder starts them, on the private PulseAudio daemon: the
// microphone hears the tone played into it and the system audio the tone played on the output
// device, and each ends as a WAV file holding its tone.

#include <gtest/gtest.h>

#include <thread>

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

constexpr double kMicTone = 440;
constexpr double kSpeakerTone = 1000;

// The first channel of the file's last second.
std::vector<float> last_second(const ReadBack& wav) {
  std::vector<float> mono;
  const std::size_t channels = static_cast<std::size_t>(wav.channels);
  for (std::size_t i = 0; i + channels <= wav.samples.size(); i += channels) {
    mono.push_back(wav.samples[i]);
  }
  const std::size_t rate = static_cast<std::size_t>(wav.sample_rate);
  if (mono.size() > rate) mono.erase(mono.begin(), mono.end() - rate);
  return mono;
}

// The file holds `tone` clearly, and not the other source's.
void expect_tone(const std::filesystem::path& path, double tone, double other) {
  SCOPED_TRACE(path.filename().string());
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  ASSERT_GT(wav->samples.size(), static_cast<std::size_t>(wav->sample_rate));
  const auto tail = last_second(*wav);
  const double heard = tools::tone_power(tail, tone, wav->sample_rate);
  EXPECT_GT(heard, 0.001);
  EXPECT_GT(heard, 10 * tools::tone_power(tail, other, wav->sample_rate));
}

struct PulseRig {
  PulseRig() {
    app.backend = std::make_shared<CaptureBackend>(
        platform::audio::pulse::make_pulse_host(),
        std::make_shared<platform::audio::pulse::PulseProcessLoopbackClient>(),
        std::make_shared<platform::audio::linux_backend::ProcProcessTable>());
    app.events = events;
    tools::write_tone(dir / "mic_tone.wav", kMicTone, 30);
    tools::write_tone(dir / "speaker_tone.wav", kSpeakerTone, 30);
  }
  tools::TestDevices devices{"Starts"};
  testing::TempDir dir;
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  CaptureApp app;
  runtime::Runtime rt{{.worker_threads = 2, .thread_name = "starts-test"}};
};

TEST(CaptureStartsOnPulse, SecondGenerationMicrophoneAndSystemAudioRecordTheirTones) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  PulseRig rig;
  ASSERT_TRUE(rig.devices.loaded());
  tools::Player into_mic(rig.dir / "mic_tone.wav", rig.devices.feed_sink());
  tools::Player on_speaker(rig.dir / "speaker_tone.wav", rig.devices.speaker_sink());

  const auto mic_path = (rig.dir / "microphone_recorded.wav").string();
  const auto speaker_path = (rig.dir / "speaker_recorded.wav").string();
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

  std::this_thread::sleep_for(3s);
  for (auto* handle : {&*mic, &*speaker}) {
    auto stopped = rig.rt.block_on(
        [&]() -> boost::asio::awaitable<std::expected<WriterStatsSnapshot, RecordError>> {
          co_return co_await handle->stop();
        });
    EXPECT_TRUE(stopped) << stopped.error().message();
  }
  into_mic.stop();
  on_speaker.stop();
  expect_tone(mic_path, kMicTone, kSpeakerTone);
  expect_tone(speaker_path, kSpeakerTone, kMicTone);
  EXPECT_TRUE(rig.events->emitted().empty());
}

}  // namespace
}  // namespace tavio::app::audio
