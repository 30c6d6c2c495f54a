// The idle stream and the dictation recorder against the private PulseAudio daemon: a tone
// played into a test microphone raises the meter and comes back as 16 kHz mono WAV.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "plugins/audio-recorder/commands.h"
#include "plugins/audio-recorder/dictation/dictation_capture.h"
#include "runtime/runtime.h"
#include "testing/temp_dir.h"

namespace tavio::audio_recorder {
namespace {

namespace tools = platform::audio::pulse::test_tools;
using namespace std::chrono_literals;
using boost::asio::awaitable;

std::vector<float> wav_samples(const WavBytes& wav) {
  std::vector<float> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    out.push_back(static_cast<float>(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8))) /
                  32768.0f);
  }
  return out;
}

struct Levels {
  std::mutex mu;
  std::vector<AudioLevelsPayload> seen;
  LevelsSink sink() {
    return [this](const AudioLevelsPayload& p) {
      std::lock_guard lock(mu);
      seen.push_back(p);
    };
  }
  // Mean bar height over the events from `from` on.
  double mean_since(std::size_t from) {
    std::lock_guard lock(mu);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < seen.size(); ++i, ++n) {
      for (float level : seen[i].levels) sum += level;
    }
    return n == 0 ? -1 : sum / (n * kBandCount);
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
};

TEST(AudioRecorderOnTheServer, IdleStreamLevelsRiseWhenTheTonePlays) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("Arec");
  ASSERT_TRUE(devices.loaded());
  testing::TempDir dir;
  const auto tone = dir.path() / "tone.wav";
  tools::write_tone(tone, 1000, 4.0);

  MicrophoneSource source{platform::audio::pulse::make_pulse_host()};
  IdleStreamState state;
  Levels levels;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  const std::string id = device_id_for_name(devices.mic_description(), false);
  auto started = rt.block_on([&]() -> awaitable<std::expected<void, std::string>> {
    co_return co_await start_idle_stream(state, {}, source, levels.sink(), id);
  });
  ASSERT_TRUE(started) << started.error();

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (levels.count() < 15 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(levels.count(), 15u) << "no levels from the idle stream";
  const double quiet = levels.mean_since(0);

  tools::Player player(tone, devices.feed_sink());
  std::this_thread::sleep_for(1500ms);
  const std::size_t from = levels.count() - 10;
  const double loud = levels.mean_since(from);
  player.stop();
  EXPECT_GT(loud, quiet + 5.0) << "quiet " << quiet << " loud " << loud;

  auto stopped = rt.block_on([&]() -> awaitable<std::expected<void, std::string>> {
    co_return co_await stop_idle_stream(state);
  });
  EXPECT_TRUE(stopped);
}

TEST(AudioRecorderOnTheServer, DictationRecordingIsSixteenKilohertzMonoWavOfTheTone) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("Dict");
  ASSERT_TRUE(devices.loaded());
  testing::TempDir dir;
  const auto tone = dir.path() / "tone.wav";
  tools::write_tone(tone, 1000, 5.0);

  DictationCapture capture(MicrophoneSource{platform::audio::pulse::make_pulse_host()});
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  auto recorder = capture.recorder(rt);
  auto started = rt.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
    co_await capture.input_device()->set(device_id_for_name(devices.mic_description(), false));
    co_return co_await recorder.start_dictation_recording();
  });
  ASSERT_TRUE(started) << started.error().message();
  tools::Player player(tone, devices.feed_sink());
  std::this_thread::sleep_for(2s);
  auto wav = rt.block_on([&]() -> awaitable<std::expected<WavBytes, RecorderError>> {
    co_return co_await recorder.stop_dictation_recording();
  });
  player.stop();
  ASSERT_TRUE(wav) << wav.error().message();
  ASSERT_GT(wav->size(), 44u + 2 * 16000u);  // well over a second of audio
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  EXPECT_EQ((*wav)[22], 1);                          // mono
  EXPECT_EQ((*wav)[24] | ((*wav)[25] << 8), 16000);  // 16 kHz
  EXPECT_EQ((*wav)[34], 16);                         // 16-bit
  auto samples = wav_samples(*wav);
  // The last second holds the tone (the player needs a moment to start).
  std::vector<float> tail(samples.end() - 16000, samples.end());
  EXPECT_GT(tools::tone_power(tail, 1000, 16000), 100 * tools::tone_power(tail, 3000, 16000));
  EXPECT_GT(tools::tone_power(tail, 1000, 16000), 0.001);
}

}  // namespace
}  // namespace tavio::audio_recorder
