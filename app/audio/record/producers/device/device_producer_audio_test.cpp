// A device producer on a microphone of the private PulseAudio daemon: a tone played into it
// comes out of the frame channel as float frames while the capture plays, and stops with Pause.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/audio/record/producers/device/producer_fixture_for_test.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

namespace tools = platform::audio::pulse::test_tools;

platform::audio::DevicePtr input_named(platform::audio::Host& host, const std::string& name) {
  auto inputs = host.input_devices();
  if (!inputs) return nullptr;
  for (const auto& d : *inputs) {
    if (d->name() == name) return d;
  }
  return nullptr;
}

TEST(DeviceProducerOnPulse, ATonePlayedIntoTheMicrophoneArrivesAsFramesForEachFormat) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("Capture");
  ASSERT_TRUE(devices.loaded());
  auto host = platform::audio::pulse::make_pulse_host();
  auto mic = input_named(*host, devices.mic_description());
  ASSERT_TRUE(mic);
  testing::TempDir dir;
  const auto tone = dir.path() / "tone.wav";
  tools::write_tone(tone, 440, 20);

  for (SampleFormat format : {SampleFormat::I16, SampleFormat::F32, SampleFormat::I32}) {
    SCOPED_TRACE(platform::audio::sample_format_name(format));
    Producer p(mic, format, {CaptureSource::InputDevice{devices.mic_description()}}, 1);
    p.start();
    ASSERT_TRUE(p.ready());
    tools::Player player(tone, devices.feed_sink());
    ASSERT_TRUE(p.play());
    std::vector<float> heard;
    while (heard.size() < 24000) {
      auto frame = p.frame_rx->recv_blocking(5s);
      ASSERT_TRUE(frame);
      heard.insert(heard.end(), frame->begin(), frame->end());
    }
    // Skip the start, where the player may not have begun yet.
    std::vector<float> tail(heard.end() - 9600, heard.end());
    EXPECT_GT(tools::tone_power(tail, 440, 48000), 10 * tools::tone_power(tail, 1000, 48000));
    ASSERT_TRUE(p.pause());
    player.stop();
    p.send({ControlMessage::Stop{}});
    EXPECT_TRUE(p.finish());
    EXPECT_EQ(p.monitor->dropped_callbacks(), 0u);
  }
}

}  // namespace
}  // namespace tavio::app::audio
