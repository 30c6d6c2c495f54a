// Device captures started the way a recording starts them, on the private PulseAudio daemon:
// a microphone hears the tone played into it, and the loopback of an output device records the
// tone a player plays on it.

#include <gtest/gtest.h>

#include "app/audio/record/producers/device/device_producer_start.h"
#include "app/audio/record/recording_handle.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/test_server_tools.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
namespace tools = platform::audio::pulse::test_tools;

// The frequency is both the tone written to the file and the one looked for in the capture. The
// loopback flag picks the source, the expected device name and the sink the player feeds.
struct Case {
  const char* name;
  std::uint32_t frequency;
  bool loopback;
};

// Each case goes the whole way: start, format, Play through a RecordingHandle, listening until the
// tone is found, Stop, and reading until the frame channel closes.
TEST(DeviceProducerStartOnPulse, MicrophoneAndOutputLoopbackRecordTheTonesPlayed) {
  if (!tools::private_server_available()) GTEST_SKIP() << "no private PulseAudio daemon";
  tools::TestDevices devices("Start");
  ASSERT_TRUE(devices.loaded());
  auto host = platform::audio::pulse::make_pulse_host();
  testing::TempDir dir;
  runtime::Runtime rt({.worker_threads = 1, .thread_name = "starter"});

  for (const Case c : {Case{"microphone", 440, false}, Case{"loopback", 1000, true}}) {
    SCOPED_TRACE(c.name);
    const auto tone = dir.path() / (std::string(c.name) + ".wav");
    tools::write_tone(tone, c.frequency, 20);
    auto [frame_tx, frame_rx] = runtime::mpsc::channel<Frame>(128);
    auto [control_tx, control_rx] =
        runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto [writer_tx, writer_rx] = runtime::oneshot::channel<WavSpec>();
    auto [visualizer_tx, visualizer_rx] = runtime::oneshot::channel<WavSpec>();
    auto monitor = std::make_shared<IntegrityMonitor>(IntegrityConfig{});
    CaptureSource source = c.loopback
                               ? CaptureSource{CaptureSource::OutputLoopback{
                                     devices.speaker_description()}}
                               : CaptureSource{CaptureSource::InputDevice{devices.mic_description()}};
    // The monitor is copied in rather than moved, because the RecordingHandle further down needs
    // it too.
    DeviceProducerStart start{std::move(frame_tx), std::make_shared<WriterStats>(), monitor,
                              std::move(control_rx), std::move(writer_tx),
                              std::move(visualizer_tx), nullptr};
    auto started = rt.block_on([&]() -> boost::asio::awaitable<
                                         std::expected<StartedProducer, RecordError>> {
      co_return co_await start_device_producer(*host, std::move(source), std::move(start));
    });
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->device_name,
              c.loopback ? devices.speaker_description() : devices.mic_description());
    // No wait is needed: the format is sent before the producer thread is launched, so it is
    // already there when the start has succeeded.
    auto spec = writer_rx.try_recv();
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->sample_rate, started->spec.sample_rate);

    tools::Player player(tone, c.loopback ? devices.speaker_sink() : devices.feed_sink());
    RecordingHandle handle("device", control_tx, monitor, std::nullopt, std::nullopt);
    auto played = rt.block_on([&]() -> boost::asio::awaitable<ControlAnswer> {
      co_return co_await handle.play();
    });
    ASSERT_TRUE(played);
    const std::size_t channels = started->spec.channels;
    const std::size_t rate = started->spec.sample_rate;
    std::vector<float> mono;
    bool heard = false;
    // The delay before the tone reaches the capture is not known, so the loop listens until it is
    // found or ten seconds are over.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
      auto frame = frame_rx.recv_blocking(5s);
      ASSERT_TRUE(frame);
      // Keeps the first channel of each interleaved group. With 2 channels and 7 samples i takes
      // 0, 2 and 4, and the incomplete group at the end is left out.
      for (std::size_t i = 0; i + channels <= frame->size(); i += channels) {
        mono.push_back((*frame)[i]);
      }
      // Measures only the last half second, and only once a full second is in: at 48000 Hz that is
      // 24000 samples out of at least 48000.
      if (mono.size() >= rate) {
        std::vector<float> tail(mono.end() - rate / 2, mono.end());
        heard = tools::tone_power(tail, c.frequency, rate) > 0.01;
      }
    }
    player.stop();
    ASSERT_TRUE(heard);
    std::vector<float> tail(mono.end() - rate / 2, mono.end());
    // Neither case plays 3000 Hz, so a signal that is merely loud at all frequencies would not
    // pass.
    EXPECT_GT(tools::tone_power(tail, c.frequency, rate), 10 * tools::tone_power(tail, 3000, rate));
    ASSERT_TRUE(control_tx.send(ControlMessage{ControlMessage::Stop{}}));
    // Frames queued before the Stop come out first. Closed then shows that the stream's callbacks
    // have let go of their frame sender; a wait that ran out after 5 seconds would carry another
    // kind and fail.
    for (;;) {
      auto rest = frame_rx.recv_blocking(5s);
      if (!rest) {
        EXPECT_EQ(rest.error().kind(), runtime::ChannelError::Kind::closed);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tavio::app::audio
