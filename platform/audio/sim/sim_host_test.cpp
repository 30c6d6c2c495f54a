/*
 * Runs streams against the simulated host and checks what their callbacks recorded. Most tests
 * build a capture stream whose callbacks write into a shared Seen, then pump the device or let its
 * clock run, and compare samples, errors and thread ids. Since callbacks run on a stream's own
 * thread, the containers in Seen are touched under its mutex unless the stream is already gone.
 * One test reads a sound file source directly, with no device.
 */
#include "platform/audio/sim/sim_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <mutex>
#include <thread>

namespace tavio::platform::audio::sim {
namespace {

// What one stream's callbacks saw, written on the stream's thread.
struct Seen {
  // Guards the three containers; `calls` is atomic so that a test can poll it without the lock.
  std::mutex mu;
  std::vector<std::int16_t> samples;
  std::vector<std::string> errors;
  std::set<std::thread::id> threads;
  std::atomic<int> calls{0};
};

// Both callbacks hold their own reference to `seen`, which lets a test tell from the use count
// whether they were destroyed. A failed build is recorded as a test failure and gives null.
std::unique_ptr<Stream> capture_i16(Device& device, const std::shared_ptr<Seen>& seen,
                                    std::uint16_t channels = 1) {
  auto stream = build_input_stream<std::int16_t>(
      device, StreamConfig{channels, 48000, BufferSize::host_default()},
      [seen](std::span<const std::int16_t> data) {
        std::lock_guard lock(seen->mu);
        seen->samples.insert(seen->samples.end(), data.begin(), data.end());
        seen->threads.insert(std::this_thread::get_id());
        ++seen->calls;
      },
      [seen](AudioError e) {
        std::lock_guard lock(seen->mu);
        seen->errors.push_back(e.message());
        seen->threads.insert(std::this_thread::get_id());
      });
  EXPECT_TRUE(stream.has_value());
  return stream ? std::move(*stream) : nullptr;
}

TEST(SimStream, BuiltStoppedDeliversTypedDataWhilePlayingOnItsOwnThread) {
  SimHost host;
  auto mic = host.add_input_device("Mic");
  mic->set_source(samples({0.5f, -1.0f, 0.25f, 0.0f, 0.75f}));
  auto seen = std::make_shared<Seen>();
  auto stream = capture_i16(*mic, seen);

  mic->pump(2);  // not playing: nothing delivered, nothing consumed
  EXPECT_EQ(seen->calls.load(), 0);
  ASSERT_TRUE(stream->play());
  mic->pump(2);
  ASSERT_TRUE(stream->pause());
  // Paused again, so this pump must leave the source where it was.
  mic->pump(2);
  ASSERT_TRUE(stream->play());
  mic->pump(2);
  std::lock_guard lock(seen->mu);
  // Two pumps of 2 mono frames got through, giving the first four samples: 0.5 becomes 16384 (0.5
  // × 32768), -1.0 becomes -32768, and 0.25 becomes 8192. The 0.75 is still unread, which shows
  // that the pumps made while stopped consumed nothing.
  EXPECT_EQ(seen->samples, (std::vector<std::int16_t>{16384, -32768, 8192, 0}));
  // One id proves that both deliveries used the same thread, and the next check that it was not
  // the one calling `pump()`.
  ASSERT_EQ(seen->threads.size(), 1u);
  EXPECT_NE(*seen->threads.begin(), std::this_thread::get_id());
}

TEST(SimStream, NoCallbackAfterRelease) {
  SimHost host;
  auto mic = host.add_input_device("Mic");
  // The clock runs before the stream exists and keeps running through its release, so the release
  // happens while pumps are still being made.
  mic->feed_in_real_time(std::chrono::milliseconds(1));
  auto seen = std::make_shared<Seen>();
  auto stream = capture_i16(*mic, seen);
  ASSERT_TRUE(stream->play());
  while (seen->calls.load() < 3) std::this_thread::yield();
  stream.reset();
  // Read only after the release has returned; a callback running later would raise the count and
  // fail the comparison below.
  const int after_release = seen->calls.load();
  // A manual pump and the clock may overlap here, and the device's pump mutex takes them in turn.
  // With no stream left, both the pump and the late error have nobody to reach.
  mic->pump(10);
  mic->inject_error(AudioError::backend("late"));
  mic->stop_real_time();
  EXPECT_EQ(seen->calls.load(), after_release);
  EXPECT_EQ(mic->live_stream_count(), 0u);
  EXPECT_EQ(seen.use_count(), 1);  // both callbacks were destroyed with the stream
}

TEST(SimStream, UnplugReportsTheDeviceGoneAndPlayFails) {
  SimHost host;
  auto mic = host.add_input_device("Mic");
  auto seen = std::make_shared<Seen>();
  auto stream = capture_i16(*mic, seen);
  ASSERT_TRUE(stream->play());
  mic->unplug();
  // The error arrives on the stream's own thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline turns a missing error into a failed check instead of a hang. The lock is dropped
  // on each pass so the stream's thread can get in to write.
  while (std::chrono::steady_clock::now() < deadline) {
    std::lock_guard lock(seen->mu);
    if (!seen->errors.empty()) break;
  }
  auto played = stream->play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().message(),
            "the device associated with the stream is no longer available");
  // Two kinds of error are in play: play and pause report that the stream's device is gone, while
  // the error callback and new builds get device_not_available.
  EXPECT_EQ(stream->pause().error().kind(), AudioError::Kind::stream_device_gone);
  // Releasing the stream first means nothing can be added to the record any more, so the
  // comparison proves that exactly one error arrived.
  stream.reset();
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->errors, std::vector<std::string>{"The requested device is no longer "
                                                   "available. For example, it has been "
                                                   "unplugged."});
  // The device was never pumped, so playing alone must not have delivered samples.
  EXPECT_TRUE(seen->samples.empty());

  // The host still holds the device but leaves it out of the listing until the replug below.
  EXPECT_EQ(host.input_devices()->size(), 0u);
  auto rebuilt = build_input_stream<float>(*mic, {1, 48000, {}}, [](std::span<const float>) {},
                                           [](AudioError) {});
  EXPECT_EQ(rebuilt.error().kind(), AudioError::Kind::device_not_available);
  mic->replug();
  EXPECT_EQ(host.input_devices()->size(), 1u);
}

TEST(SimStream, ScriptedFailuresPerFormat) {
  SimHost host;
  auto mic = host.add_input_device("Mic");
  // The build failure is for I24 and the play failure for I16, so the I16 stream below still
  // builds and fails only when it is played.
  mic->fail_build(SampleFormat::I24, AudioError::stream_config_not_supported());
  mic->fail_play(SampleFormat::I16, AudioError::backend("Access denied"));
  auto build = build_input_stream<I24>(*mic, {1, 48000, {}}, [](std::span<const I24>) {},
                                       [](AudioError) {});
  EXPECT_EQ(build.error().message(),
            "The requested stream configuration is not supported by the device.");
  auto seen = std::make_shared<Seen>();
  auto stream = capture_i16(*mic, seen);
  EXPECT_EQ(stream->play().error().message(), "A backend-specific error has occurred: Access denied");
  // Pausing has no scripted failure, and the one for playing must not leak into it.
  EXPECT_TRUE(stream->pause());
}

TEST(SimStream, LoopbackCapturesWhatTheOutputPlays) {
  SimHost host;
  auto speakers = host.add_output_device("Speakers");
  auto silence_sink = build_output_stream<float>(
      *speakers, {2, 48000, {}},
      [](std::span<float> out) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 == 0 ? 0.5f : -0.5f;
      },
      [](AudioError) {});
  ASSERT_TRUE(silence_sink);
  auto seen = std::make_shared<Seen>();
  // An input stream built on an output device captures that device's playback. It uses the same
  // two channels, so samples line up with the bus one to one.
  auto loopback = capture_i16(*speakers, seen, 2);
  ASSERT_TRUE((*silence_sink)->play());
  ASSERT_TRUE(loopback->play());
  speakers->pump(2);
  std::lock_guard lock(seen->mu);
  // 2 frames × 2 channels make 4 samples. The device's source is silence by default, so the
  // alternating 0.5 and -0.5 come from the output stream alone, as 16384 and -16384.
  EXPECT_EQ(seen->samples, (std::vector<std::int16_t>{16384, -16384, 16384, -16384}));
}

TEST(SimDevice, WrongDirectionQueries) {
  SimHost host;
  auto mic = host.add_input_device("Mic");
  EXPECT_EQ(mic->default_output_config().error().kind(),
            AudioError::Kind::stream_type_not_supported);
  // Asking for configurations in the wrong direction is an empty answer, not an error.
  EXPECT_TRUE(mic->supported_output_configs()->empty());
  EXPECT_EQ(mic->supported_input_configs()->size(), 1u);
  EXPECT_FALSE(build_output_stream<float>(*mic, {1, 48000, {}}, [](std::span<float>) {},
                                          [](AudioError) {}));
}

TEST(SimSource, SoundFileFeedsItsSamplesThenSilence) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tavio_sim_source_" + std::to_string(::getpid()) + ".wav");
  {
    // 16-bit mono, values 1000, -1000.
    const unsigned char wav[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm',
                                 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0x77,
                                 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0,
                                 0xE8, 0x03, 0x18, 0xFC};
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(wav, 1, sizeof wav, f);
    std::fclose(f);
  }
  auto source = sound_file(path);
  // The file is deleted before the first read, so the source has to work without its path.
  std::filesystem::remove(path);
  ASSERT_TRUE(source) << source.error();
  // Room for four samples while the file holds two, so the tail shows what follows the end of the
  // file.
  std::vector<float> out(4);
  (*source)->read(out, 1, 48000);
  EXPECT_FLOAT_EQ(out[0], 1000.0f / 32768);
  EXPECT_FLOAT_EQ(out[1], -1000.0f / 32768);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_FALSE(sound_file("/nonexistent/file.wav"));
}

}  // namespace
}  // namespace tavio::platform::audio::sim
