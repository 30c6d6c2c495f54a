// Clips on the simulated host: what a playback hands to the device is what a loopback capture
// of that device hears, a stopped playback adds nothing more, and WAV decoding from memory.

#include "platform/audio/clip_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audio/sim/sim_host.h"

namespace tavio::platform::audio {
namespace {

// The left channel rises by 100 per frame and restarts every 200 frames (0 to 19900); the right
// channel is its negative. Swapped channels or a shift of one frame therefore change the values
// that are compared.
PcmClip ramp(std::uint32_t frames) {
  PcmClip clip{48000, 2, {}};
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>((i % 200) * 100);
    clip.samples.push_back(v);
    clip.samples.push_back(static_cast<std::int16_t>(-v));
  }
  return clip;
}

// Records what an output device plays, through an input stream built on it. The callback captures
// this, so the object must stay in place, which its mutex member ensures by making it non-copyable
// and non-movable. The stream is declared last so that it is destroyed first, before the buffer
// and mutex its callback uses.
struct Loopback {
  std::mutex mutex;
  std::vector<float> heard;
  std::unique_ptr<Stream> stream;
  explicit Loopback(Device& device) {
    auto built = build_input_stream<float>(
        device, StreamConfig{2, 48000, BufferSize::host_default()},
        [this](std::span<const float> s) {
          std::lock_guard lock(mutex);
          heard.insert(heard.end(), s.begin(), s.end());
        },
        [](AudioError) {});
    EXPECT_TRUE(built);
    stream = std::move(*built);
    EXPECT_TRUE(stream->play());
  }
  std::vector<float> take() {
    std::lock_guard lock(mutex);
    // Hands over what was heard and leaves an empty buffer, so a second call returns only newer
    // samples.
    return std::exchange(heard, {});
  }
};

TEST(ClipPlayer, TheDeviceHearsTheClipAndThenSilence) {
  sim::SimHost host;
  EXPECT_FALSE(open_default_clip_output(host));  // no output device yet
  auto speakers = host.add_output_device("Speakers");
  host.set_default_output(speakers);
  auto output = open_default_clip_output(host);
  ASSERT_TRUE(output) << output.error();
  Loopback loopback(*speakers);

  const auto clip = ramp(960);
  auto playback = (*output)->play(clip);
  ASSERT_TRUE(playback) << playback.error();
  EXPECT_TRUE((*playback)->has_queued_sound());
  // The clip has 960 frames, so the first pump of 480 leaves half of it queued and the second
  // takes the last sample. The third can only bring silence.
  speakers->pump(480);
  EXPECT_TRUE((*playback)->has_queued_sound());
  speakers->pump(480);
  EXPECT_FALSE((*playback)->has_queued_sound());
  speakers->pump(480);

  const auto heard = loopback.take();
  // Three pumps of 480 stereo frames: 2880 samples, of which the first 1920 are the clip.
  ASSERT_EQ(heard.size(), 1440u * 2);
  for (std::size_t i = 0; i < clip.samples.size(); ++i) {
    // 1e-4 is about three 16-bit steps (1/32768 each), far below the ramp's step of 100/32768.
    ASSERT_NEAR(heard[i], clip.samples[i] / 32768.0f, 1e-4) << i;
  }
  for (std::size_t i = clip.samples.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;
}

TEST(ClipPlayer, AStoppedPlaybackIsCutOffAtOnce) {
  sim::SimHost host;
  auto speakers = host.add_output_device("Speakers");
  auto output = clip_output_on(speakers);
  Loopback loopback(*speakers);
  // 48000 frames is far more than the 200 pumped here, so any silence comes from the stop, not
  // from the clip's end.
  auto playback = output->play(ramp(48000));
  ASSERT_TRUE(playback);
  speakers->pump(100);
  (*playback)->stop();
  EXPECT_FALSE((*playback)->has_queued_sound());
  EXPECT_EQ(speakers->live_stream_count(), 1u);  // only the loopback is left
  speakers->pump(100);
  const auto heard = loopback.take();
  ASSERT_EQ(heard.size(), 400u);
  // The 100 frames before the stop fill samples 0 to 199; everything after them must be zero.
  for (std::size_t i = 200; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f);
}

TEST(ClipPlayer, DecodeWavFromMemory) {
  // 2 frames of 16-bit stereo at 8 kHz.
  const unsigned char wav[] = {'R', 'I', 'F', 'F',  44, 0, 0, 0, 'W', 'A',  'V',  'E',  'f',
                               'm', 't', ' ', 16,   0,  0, 0, 1, 0,   2,    0,    0x40, 0x1F,
                               0,   0,   0,   0x7D, 0,  0, 4, 0, 16,  0,    'd',  'a',  't',
                               'a', 8,   0,   0,    0,  1, 0, 2, 0,   0xFF, 0xFF, 0xFE, 0xFF};
  // The length is passed explicitly because the data contains zero bytes, at which a view made
  // from the pointer alone would end.
  auto clip = decode_wav({reinterpret_cast<const char*>(wav), sizeof wav});
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->sample_rate, 8000u);
  EXPECT_EQ(clip->channels, 2u);
  EXPECT_EQ(clip->samples, (std::vector<std::int16_t>{1, 2, -1, -2}));
  EXPECT_FALSE(decode_wav("RIFF not a wave"));
  EXPECT_FALSE(decode_wav(""));
}

}  // namespace
}  // namespace tavio::platform::audio
