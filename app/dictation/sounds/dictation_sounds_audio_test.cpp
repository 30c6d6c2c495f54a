// The cues as heard: played through the real PulseAudio host's default output (a null sink of
// the private daemon) and recorded from that sink's monitor.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/dictation/sounds/dictation_sounds.h"
#include "platform/audio/audio_platform.h"
#include "platform/audio/pulse/test_server_tools.h"

namespace tavio::app::dictation {
namespace {

using namespace std::chrono_literals;
namespace pa = platform::audio;
namespace tools = pa::pulse::test_tools;

// Shared between the stream callback, which appends under mu and signals cv, and record(), which
// waits for the buffer to grow.
struct Capture {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<float> mono;
};

// Makes a test sink the server's default, records what it plays and restores the old default
// afterwards. Each test creates its own DictationSounds, whose output is that sink.
class CuesOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
    devices_ = std::make_unique<tools::TestDevices>("TavioCue");
    ASSERT_TRUE(devices_->loaded());
    auto platform = pa::make_audio_platform(pa::AudioPlatformOptions::sound_server());
    ASSERT_TRUE(platform);
    host_ = platform->host;
    // Created before the default sink is read and kept until the fixture is destroyed, so it spans
    // both the change below and the restore in TearDown().
    defaults_ = std::make_unique<tools::ServerDefaultsLock>();
    previous_default_ = tools::run("pactl get-default-sink");
    ASSERT_TRUE(tools::run("pactl set-default-sink " + devices_->speaker_sink()));
    pa::DevicePtr speaker;
    for (const auto& d : host_->output_devices().value_or(std::vector<pa::DevicePtr>{})) {
      if (d->name() == devices_->speaker_description()) speaker = d;
    }
    ASSERT_TRUE(speaker);
    auto stream = pa::build_input_stream<float>(
        *speaker, pa::StreamConfig{2, 48000, pa::BufferSize::host_default()},
        [c = capture_](std::span<const float> data) {
          std::lock_guard lock(c->mu);
          // Keeps the first sample of each stereo pair; both channels of a cue are equal, so one
          // is enough. The i + 2 bound skips an incomplete pair.
          for (std::size_t i = 0; i + 2 <= data.size(); i += 2) c->mono.push_back(data[i]);
          c->cv.notify_all();
        },
        [](pa::AudioError) {});
    ASSERT_TRUE(stream) << stream.error().message();
    monitor_ = std::move(*stream);
    ASSERT_TRUE(monitor_->play());
  }

  void TearDown() override {
    monitor_.reset();
    // GoogleTest calls TearDown() even after SetUp() skipped or failed, so the old default may
    // never have been read.
    if (previous_default_ && !previous_default_->empty()) {
      tools::run("pactl set-default-sink " + *previous_default_);
    }
  }

  DictationSounds::Options options() {
    DictationSounds::Options o;
    o.open_output = [host = host_]() { return pa::open_default_clip_output(*host); };
    return o;
  }

  // Waits until `seconds` of audio have arrived since the call, and returns those.
  std::vector<float> record(double seconds) {
    std::unique_lock lock(capture_->mu);
    const std::size_t from = capture_->mono.size();
    const auto wanted = from + static_cast<std::size_t>(seconds * 48000);
    // The wait releases the lock so that the callback can append. record(3.0) waits for 144,000
    // more samples and gives up after 8 s, returning whatever arrived, possibly nothing.
    capture_->cv.wait_for(lock, std::chrono::duration<double>(seconds + 5),
                          [&] { return capture_->mono.size() >= wanted; });
    return {capture_->mono.begin() + static_cast<std::ptrdiff_t>(from), capture_->mono.end()};
  }

  static std::size_t onset(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::abs(x[i]) > 0.02f) return i;
    }
    // A recording that stays at or below the threshold gives its size, which the tests read as
    // silence.
    return x.size();
  }

  static std::vector<float> window(const std::vector<float>& x, std::size_t from, double seconds) {
    const auto to = std::min(x.size(), from + static_cast<std::size_t>(seconds * 48000));
    // A start beyond the end gives an empty window instead of an invalid range.
    return from < to ? std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(from),
                                          x.begin() + static_cast<std::ptrdiff_t>(to))
                     : std::vector<float>{};
  }

  std::unique_ptr<tools::TestDevices> devices_;
  std::shared_ptr<pa::Host> host_;
  std::unique_ptr<tools::ServerDefaultsLock> defaults_;
  std::optional<std::string> previous_default_;
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  std::unique_ptr<pa::Stream> monitor_;
};

TEST_F(CuesOnPulse, TheStartCueIsHeardAtItsLoudness) {
  DictationSounds sounds(options());
  sounds.init();
  std::this_thread::sleep_for(200ms);  // the output is opened on the sound thread
  sounds.play(SoundCue::start);
  // Long enough for the two-second clip plus the delay before it is heard.
  const auto heard = record(2.8);
  const auto start = onset(heard);
  ASSERT_LT(start, heard.size()) << "nothing was heard";
  float peak = 0;
  for (float v : heard) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(peak, 0.21, 0.03);
  const auto early = window(heard, start, 0.3);
  EXPECT_GT(tools::tone_power(early, 880, 48000), 20 * tools::tone_power(early, 311.1, 48000));
}

TEST_F(CuesOnPulse, AnErrorCueRightAfterTheStartCueCutsItOff) {
  DictationSounds sounds(options());
  sounds.init();
  std::this_thread::sleep_for(200ms);
  sounds.play(SoundCue::start);
  // The start cue's second partial strikes 90 ms into the clip, so the pause leaves time for it to
  // join in before the cut; its absence is checked later at 1318.5 Hz.
  std::this_thread::sleep_for(150ms);
  sounds.play(SoundCue::error);
  const auto heard = record(3.0);
  const auto start = onset(heard);
  ASSERT_LT(start, heard.size()) << "nothing was heard";
  // Well after the switch only the error cue sounds: its low pair, none of the start cue's
  // partials (which would still ring for another second and a half uncut).
  const auto late = window(heard, start + 48000 * 6 / 10, 0.4);
  ASSERT_FALSE(late.empty());
  const double error_power = tools::tone_power(late, 311.1, 48000);
  // Shows that the error cue is really sounding before its power serves as the yardstick for the
  // two checks below.
  EXPECT_GT(error_power, 1e-5);
  EXPECT_LT(tools::tone_power(late, 880, 48000), error_power / 100);
  EXPECT_LT(tools::tone_power(late, 1318.5, 48000), error_power / 100);
  // And the error cue is heard whole, at its own loudness (louder than the start cue's 21 %).
  float peak = 0;
  for (float v : heard) peak = std::max(peak, std::abs(v));
  // Accepts 0.24 to 0.30, so the start cue's 0.21 alone could not pass.
  EXPECT_NEAR(peak, 0.27, 0.03);
}

}  // namespace
}  // namespace tavio::app::dictation
