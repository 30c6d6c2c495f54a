/*
 * Runs whole device starts against a simulated host, from the device lookup to the producer's
 * report, both when they succeed and when they fail. A StartCapture hands one end of each channel
 * to the start and keeps the other, so a test can see what was sent, what stayed unsent and when
 * the producer let go. The host is arranged before the run, and the stream builder is swapped
 * where a build must be counted, held up or made to throw. The producer runs on a detached thread,
 * so tests that look at its end wait for it rather than assume it.
 */
#include "app/audio/record/producers/device/device_producer_start.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/audio/record/producers/capture_channels_for_test.h"
#include "platform/audio/sim/sim_host.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioError;
using platform::audio::SampleFormat;
using platform::audio::sim::SimHost;
using StartResult = std::expected<StartedProducer, RecordError>;

// Written out instead of taken from kDeviceProducerTarget, so a changed log target makes the tests
// that compare exact lines fail.
constexpr std::string_view kDeviceProducerStartTestTarget = "app::audio::record::producers::device";

// One capture's channels around a start, as the capture dispatcher makes them.
struct StartCapture : CaptureChannelsForTest {
  // The channel ends are moved out of the base, while stats, monitor and events are shared
  // pointers that are copied, which lets a test still read them after the start.
  StartCapture() {
    start.emplace(DeviceProducerStart{std::move(*frame_tx), stats, monitor,
                                      std::move(*control_rx), std::move(*writer_tx),
                                      std::move(*visualizer_tx), events});
  }

  // Good for one call per capture: it moves the contents out of start, which stays engaged but
  // drained.
  template <typename Builder = DeviceStreamBuilder>
  StartResult run(runtime::Runtime& rt, platform::audio::Host& host, CaptureSource source,
                  Builder builder = {}) {
    // Capturing by reference holds because block_on returns only when the start has completed, and
    // the closure lives until then.
    return rt.block_on([&]() -> boost::asio::awaitable<StartResult> {
      co_return co_await start_device_producer(host, std::move(source), std::move(*start),
                                               std::move(builder));
    });
  }

  // An optional because it is filled in the constructor's body, from channels the base has made by
  // then.
  std::optional<DeviceProducerStart> start;
};

// Counts through a pointer: the start moves the builder to the producer thread, where a counter of
// its own would be out of the test's reach.
struct CountingBuilder {
  std::size_t* builds;
  template <platform::audio::Sample T>
  BuiltStream build(CaptureStreamRequest request) {
    ++*builds;
    return build_device_capture_stream<T>(std::move(request));
  }
};

// Blocks in the build until released: a producer that never reports.
struct StuckBuilder {
  // Shared, because the builder lives on the detached thread and may still wait on the latch while
  // the test goes on.
  std::shared_ptr<std::latch> release;
  template <platform::audio::Sample T>
  BuiltStream build(CaptureStreamRequest request) {
    release->wait();
    return build_device_capture_stream<T>(std::move(request));
  }
};

// A producer thread that dies before it reports.
struct ThrowingBuilder {
  template <platform::audio::Sample T>
  BuiltStream build(CaptureStreamRequest) {
    // The throw destroys the producer's context, and the unused readiness sender with it, so the
    // starter sees a closed channel and no message.
    throw std::runtime_error("driver fault");
  }
};

// Leaves virtual time off, so waits run on the real clock. The timeout test sets its own options
// instead.
runtime::Runtime::Options real_time() { return {.worker_threads = 1, .thread_name = "starter"}; }

TEST(StartDeviceProducer, AMicrophoneStartsReadyAndDeliversOnlyAfterPlay) {
  runtime::Runtime rt(real_time());
  SimHost host;
  auto mic = host.add_input_device("Desk Mic", {1, 16000, {}, SampleFormat::I16});
  mic->set_source(platform::audio::sim::samples({0.5f}));
  host.set_default_input(mic);
  StartCapture capture;
  testing::LogCapture logs;

  auto started = capture.run(rt, host, {CaptureSource::DefaultInput{}});
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*started, (StartedProducer{"Desk Mic", {1, 16000}}));
  // The device delivers I16, yet the format sent on is 32-bit float; only the channel count and
  // the rate come from the device.
  const WavSpec spec{1, 16000, 32, WavSampleFormat::Float};
  EXPECT_EQ(capture.writer_rx->try_recv(), spec);
  EXPECT_EQ(capture.visualizer_rx->try_recv(), spec);

  // The stream is built but stopped. Empty, rather than closed, shows that no frame was passed on
  // and that the producer still holds its frame sender.
  mic->pump(1);
  EXPECT_EQ(capture.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::empty);
  EXPECT_TRUE(capture.ack(rt, true));
  mic->pump(1);
  auto frame = capture.frame_rx->recv_blocking(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, Frame{0.5f});
  ASSERT_TRUE(capture.control->send(ControlMessage{ControlMessage::Stop{}}));
  EXPECT_TRUE(capture.producer_ended());

  // The starter's own "ready" line is written on its thread once the producer thread has
  // reported, in no set order with that thread's next line: it is checked apart.
  auto lines = logs.messages_for(kDeviceProducerStartTestTarget);
  // Taken out wherever it landed, so the remaining lines have a fixed order; the count is kept to
  // check at the end that it was written exactly once.
  const auto starter_ready_lines = std::erase(lines, "[HOST] Producer ready for device 'Desk Mic'");
  ASSERT_GE(lines.size(), 12u);
  // Compares only the first twelve lines, since what Play and Stop log comes after them. The size
  // check above keeps the range inside the vector.
  const std::vector<std::string> start_lines(lines.begin(), lines.begin() + 12);
  EXPECT_EQ(start_lines,
            (std::vector<std::string>{
                "[HOST] Starting producer - source_type: 'microphone', requested_device: "
                "'default device'",
                "[HOST] Using audio host: Sim",
                "[HOST] Searching for input device: default",
                "[HOST] Available input devices: [\"Desk Mic\"]",
                "[HOST] Resolved device - requested: 'default device', actual: 'Desk Mic'",
                "[HOST] Getting input config for microphone capture",
                "[HOST] Device 'Desk Mic' supported configs: [{channels: 1, sample_rate: "
                "16000-16000Hz, format: I16}]",
                "[HOST] Device config - device: 'Desk Mic', sample_rate: 16000Hz, channels: 1, "
                "sample_format: I16",
                "[HOST] Setting up producer thread for microphone 'default device' with "
                "sample_format: I16",
                "[HOST] Building input stream for microphone 'default device' - sample_format: "
                "I16",
                "[HOST] Successfully created audio stream for microphone 'default device'",
                "[HOST] Producer ready, waiting for control messages - microphone 'default "
                "device'",
            }));
  EXPECT_EQ(starter_ready_lines, 1u);
}

TEST(StartDeviceProducer, LoopbackOfTheDefaultOutputAnnouncesItselfBeforeTheBuild) {
  runtime::Runtime rt(real_time());
  SimHost host;
  auto speakers = host.add_output_device("Speakers");
  host.set_default_output(speakers);
  StartCapture capture;
  testing::LogCapture logs;
  // The source names no output, so the default one set above is resolved, and the started producer
  // carries its real name.
  auto started = capture.run(rt, host, {CaptureSource::OutputLoopback{}});
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->device_name, "Speakers");
  EXPECT_EQ(started->spec, (AudioSpec{2, 48000}));
  EXPECT_TRUE(logs.contains("[HOST] Getting output config for loopback capture"));
  auto lines = logs.messages_for(kDeviceProducerStartTestTarget);
  auto loopback = std::find(lines.begin(), lines.end(),
                            "[HOST] Windows system audio (loopback) recording - device: 'default "
                            "device', sample_rate: 48000Hz, channels: 2");
  ASSERT_NE(loopback, lines.end());
  // Makes sure the two lines after the match exist before they are read.
  ASSERT_LT(loopback + 2, lines.end());
  EXPECT_EQ(*(loopback + 1),
            "[HOST] Windows loopback capture may not be supported on all devices (especially USB "
            "wireless headsets)");
  EXPECT_EQ(*(loopback + 2),
            "[HOST] Building input stream for system audio 'default device' - sample_format: F32");
  // Takes the closed-channel way out of serve_device_stream, where the microphone test uses Stop.
  capture.control.reset();  // every sender gone: the producer shuts down
  EXPECT_TRUE(capture.producer_ended());
}

TEST(StartDeviceProducer, FailuresBeforeTheThreadStartNoProducer) {
  struct Case {
    const char* name;
    CaptureSource source;
    // Prepares the host and may also drop one of the capture's receivers before the run.
    std::function<void(SimHost&, StartCapture&)> arrange;
    RecordError::Kind kind;
    // Left empty where only the kind of error is compared.
    std::string message;
  };
  // The rows follow the order of the checks in prepare_device_capture: source kind and lookup,
  // name, default configuration, channel count, writer. The loopback row shows that names are
  // matched with their case: "speakers" does not find "Speakers".
  const std::vector<Case> cases = {
      {"process source", {CaptureSource::ProcessLoopback{42}}, [](SimHost&, StartCapture&) {},
       RecordError::Kind::InternalCommunicationError,
       "Internal communication error: Process loopback must be dispatched via core"},
      {"no default input", {CaptureSource::DefaultInput{}}, [](SimHost&, StartCapture&) {},
       RecordError::Kind::NoInputDevice,
       "No suitable input device found: Could not find a suitable input device"},
      {"loopback name differs in case", {CaptureSource::OutputLoopback{"speakers"}},
       [](SimHost& host, StartCapture&) { host.add_output_device("Speakers"); },
       RecordError::Kind::NoOutputDevice, ""},
      {"default device's name unreadable", {CaptureSource::DefaultInput{}},
       [](SimHost& host, StartCapture&) {
         auto mic = host.add_input_device("Mic");
         // The lookup of the default input still succeeds, so the error comes from reading the
         // name afterwards and is a device error, not a missing device.
         mic->set_name(std::unexpected(AudioError::backend("gone")));
         host.set_default_input(mic);
       },
       RecordError::Kind::DeviceError,
       "HOST device error: A backend-specific error has occurred: gone"},
      {"no default configuration", {CaptureSource::DefaultInput{}},
       [](SimHost& host, StartCapture&) {
         auto mic = host.add_input_device("Mic");
         mic->set_default_config(std::unexpected(AudioError::backend("no format")));
         host.set_default_input(mic);
       },
       RecordError::Kind::DefaultStreamConfigError, ""},
      {"zero channels", {CaptureSource::DefaultInput{}},
       [](SimHost& host, StartCapture&) {
         // The lookup and the default configuration succeed here; it is the channel count that
         // ends the start, before any format is sent.
         host.set_default_input(host.add_input_device("Mic", {0, 48000, {}, SampleFormat::F32}));
       },
       RecordError::Kind::DeviceError,
       "HOST device error: Audio device reported 0 channels. Please check your device settings."},
      {"writer gone", {CaptureSource::DefaultInput{}},
       [](SimHost& host, StartCapture& capture) {
         host.set_default_input(host.add_input_device("Mic"));
         // Makes the send to the writer fail, the last check before the thread. It also leaves the
         // optional empty, which is why the writer's channel is looked at conditionally below.
         capture.writer_rx.reset();
       },
       RecordError::Kind::InternalCommunicationError,
       "Internal communication error: Consumer task died before receiving WavSpec."},
  };
  runtime::Runtime rt(real_time());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host and fresh channels for each row, so no device or dropped receiver carries over;
    // only the run time is shared.
    SimHost host;
    StartCapture capture;
    c.arrange(host, capture);
    std::size_t builds = 0;
    auto started = capture.run(rt, host, c.source, CountingBuilder{&builds});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(started.error().message(), c.message);
    }
    // The builder runs only on the producer thread, so a build here would mean that the start went
    // past its checks.
    EXPECT_EQ(builds, 0u);
    // Everything the start took is released: no format comes and the frame channel is closed.
    if (capture.writer_rx) {
      EXPECT_EQ(capture.writer_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
    }
    // Holds for the "writer gone" row too: the writer is sent its format first, so the
    // visualiser's sender is destroyed unused.
    EXPECT_EQ(capture.visualizer_rx->try_recv().error().kind(),
              runtime::ChannelError::Kind::closed);
    EXPECT_EQ(capture.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
  }
}

TEST(StartDeviceProducer, ProcessSourceTouchesNoDevice) {
  runtime::Runtime rt(real_time());
  SimHost host;
  StartCapture capture;
  testing::LogCapture logs;
  EXPECT_FALSE(capture.run(rt, host, {CaptureSource::ProcessLoopback{42}}));
  // The list is compared as a whole: any line about a search, a device or a configuration would
  // make it differ.
  EXPECT_EQ(logs.messages_for(kDeviceProducerStartTestTarget),
            (std::vector<std::string>{
                "[HOST] Starting producer - source_type: 'process', requested_device: "
                "'Process 42'",
                "[HOST] Using audio host: Sim"}));
}

TEST(StartDeviceProducer, AGoneVisualizerIsOnlyWarnedAbout) {
  runtime::Runtime rt(real_time());
  SimHost host;
  host.set_default_input(host.add_input_device("Mic"));
  StartCapture capture;
  // Dropped before the run, so the send to the visualiser fails while the writer's goes through.
  capture.visualizer_rx.reset();
  testing::LogCapture logs;
  auto started = capture.run(rt, host, {CaptureSource::DefaultInput{}});
  EXPECT_TRUE(started);
  EXPECT_TRUE(
      logs.contains("Visualizer WavSpec receiver dropped; continuing without visualizer spec"));
  // The producer started and the writer has its format, so the loss of the visualiser cost the
  // recording nothing.
  EXPECT_TRUE(capture.writer_rx->try_recv());
}

TEST(StartDeviceProducer, RateChecksLogIndependently) {
  // The two flags are separate because the checks are: 11025 is only non-standard, 4000 and 384000
  // are both, and 8000 and 192000, the lowest and highest of the common rates, are neither.
  struct Case {
    std::uint32_t rate;
    bool unusual;
    bool non_standard;
  };
  runtime::Runtime rt(real_time());
  for (const Case c : {Case{48000, false, false}, Case{11025, false, true},
                       Case{4000, true, true}, Case{384000, true, true},
                       Case{8000, false, false}, Case{192000, false, false}}) {
    SCOPED_TRACE(c.rate);
    SimHost host;
    host.set_default_input(host.add_input_device("Mic", {2, c.rate, {}, SampleFormat::F32}));
    StartCapture capture;
    testing::LogCapture logs;
    // The start has to succeed for each of these rates: an odd rate is logged, not refused.
    ASSERT_TRUE(capture.run(rt, host, {CaptureSource::DefaultInput{}}));
    // Comparing with the flag checks both ways, that the line is there when expected and absent
    // when not.
    EXPECT_EQ(logs.contains(fmt::format("[HOST] Unusual sample rate {}Hz for device 'Mic' - may "
                                        "cause issues",
                                        c.rate)),
              c.unusual);
    EXPECT_EQ(logs.contains(fmt::format("[HOST] Non-standard sample rate {}Hz for device 'Mic' "
                                        "(common rates: [8000, 16000, 22050, 44100, 48000, 96000, "
                                        "192000])",
                                        c.rate)),
              c.non_standard);
  }
}

TEST(StartDeviceProducer, ABuildFailureReachesTheCallerAsTheBuildError) {
  runtime::Runtime rt(real_time());
  SimHost host;
  auto mic = host.add_input_device("Mic");
  // The failure is tied to one sample format, so it must name the one the start selects; with
  // another the build would go through.
  mic->fail_build(SampleFormat::F32, AudioError::backend("Permission denied"));
  host.set_default_input(mic);
  StartCapture capture;
  testing::LogCapture logs;
  auto started = capture.run(rt, host, {CaptureSource::DefaultInput{}});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), RecordError::Kind::BuildStreamError);
  // The code is checked as well as the kind, since the error must arrive as it was built and not
  // rewrapped on its way through the readiness channel.
  EXPECT_EQ(started.error().code(), "AUDIO_STREAM_CREATE_FAILED");
  EXPECT_EQ(started.error().message(),
            "Build stream error: A backend-specific error has occurred: Permission denied");
  EXPECT_TRUE(logs.contains("[HOST] Failed to create audio stream for microphone 'default "
                            "device': A backend-specific error has occurred: Permission denied"));
  EXPECT_TRUE(logs.contains("[HOST] Producer setup failed for 'Mic': Build stream error: A "
                            "backend-specific error has occurred: Permission denied"));
  EXPECT_TRUE(capture.producer_ended());
  // The thread writes its own line after the readiness message, as it ends.
  for (int i = 0; i < 500 && !logs.contains("HOST producer thread failed: Build stream error");
       ++i) {
    // At most 500 turns of 10 ms, so about 5 seconds pass before the check below fails.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(logs.contains("HOST producer thread failed: Build stream error"));
  // A set-up failure is returned to the caller and logged; no event is emitted for it on top.
  EXPECT_TRUE(capture.events->emitted().empty());
}

TEST(StartDeviceProducer, AProducerThatNeverReportsTimesOutAfterTenSeconds) {
  // Virtual time lets the ten-second timeout run out without a real wait. It applies to the
  // starter's run time only: the producer thread creates its own without it and is held by the
  // latch.
  runtime::Runtime rt({.worker_threads = 1, .thread_name = "starter", .virtual_time = true});
  SimHost host;
  host.set_default_input(host.add_input_device("Mic"));
  // A count of one, so a single count_down lets the build go on.
  auto release = std::make_shared<std::latch>(1);
  StartCapture capture;
  testing::LogCapture logs;
  const auto before = rt.now();
  auto started = capture.run(rt, host, {CaptureSource::DefaultInput{}}, StuckBuilder{release});
  const auto waited = rt.now() - before;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), RecordError::Kind::InternalCommunicationError);
  EXPECT_EQ(started.error().detail(),
            "Audio device 'Mic' did not respond within 10 seconds. It may be busy or "
            "disconnected.");
  // Measured on the run time's own clock, as the virtual ten seconds do not show on a real one.
  EXPECT_GE(waited, 10s);
  EXPECT_TRUE(logs.contains("[HOST] Producer initialization timed out for 'Mic'"));
  // The late producer finds its readiness unheard and its control channel closed, and ends.
  capture.control.reset();
  // Without this the detached thread would stay blocked in its build, and the capture's ends would
  // not be released for the check below.
  release->count_down();
  EXPECT_TRUE(capture.producer_ended());
}

TEST(StartDeviceProducer, AProducerThatDiesWithoutReportingIsHeardAtOnce) {
  runtime::Runtime rt(real_time());
  SimHost host;
  host.set_default_input(host.add_input_device("Mic"));
  StartCapture capture;
  testing::LogCapture logs;
  const auto before = std::chrono::steady_clock::now();
  auto started = capture.run(rt, host, {CaptureSource::DefaultInput{}}, ThrowingBuilder{});
  // Half of kProducerReadyTimeout, so passing shows that the closed channel ended the wait and not
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().detail(),
            "Audio producer thread crashed while initializing device 'Mic'. Check system logs "
            "for details.");
  // Belongs to the closed-channel branch of await_producer_ready; a failure the producer had
  // reported itself would be logged as "Producer setup failed" instead.
  EXPECT_TRUE(logs.contains("[HOST] Producer thread died during setup for 'Mic'"));
}

}  // namespace
}  // namespace tavio::app::audio
