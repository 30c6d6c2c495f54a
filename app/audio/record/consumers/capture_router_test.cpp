/*
 * Checks the path from a producer's frames to the finished WAV file: first the two pure helpers
 * (thinning and the level grid), then whole captures through start_capture, then the router by
 * itself. Whole captures use a fake producer on a thread of its own; the router tests hold the
 * channel ends themselves, so they choose when frames stop, when control closes and when a Stop
 * arrives. Results are mostly read back from the written file, once the router thread has been
 * joined or the stop has returned. Sleeps and polling limits are chosen against the router's 33 ms
 * collection period and its 250 ms wait after a Stop.
 */
#include "app/audio/record/consumers/capture_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/audio/record/consumers/faulty_wav_file_system_for_test.h"
#include "app/audio/record/consumers/wav_test_support_for_test.h"
#include "app/audio/record/consumers/visualizer.h"
#include "app/audio/record/integrity_monitor.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;

TEST(ThinForVisualizer, EvenlySpacedAtMost512Samples) {
  struct Case {
    std::size_t length;
    std::size_t step;
    std::size_t taken;
  };
  // The step is the length divided by 512, rounded down, and at least 1. So 1000 samples give step
  // 1 and only the first 512 are taken, 1535 still gives step 2, and 4800 gives step 9, where the
  // cap of 512 ends the loop at sample 4608.
  for (const Case& c : {Case{0, 1, 0}, Case{480, 1, 480}, Case{511, 1, 511}, Case{1000, 1, 512},
                        Case{1024, 2, 512}, Case{1535, 2, 512}, Case{4800, 9, 512}}) {
    Frame frame(c.length);
    // Each sample holds its own index, so a thinned value tells which position it was taken from.
    for (std::size_t i = 0; i < c.length; ++i) frame[i] = static_cast<float>(i);
    const Frame thinned = thin_for_visualizer(frame);
    ASSERT_EQ(thinned.size(), c.taken) << c.length;
    for (std::size_t k = 0; k < thinned.size(); ++k) {
      EXPECT_EQ(thinned[k], static_cast<float>(k * c.step)) << c.length << " at " << k;
    }
  }
}

// Captures started at any moments collect (and tick their levels) on one grid: the first point
// is never before the start nor a whole period after it, and any two are whole periods apart.
TEST(LevelGrid, CapturesStartedApartShareOnePhase) {
  // 100 hours is 360,000,000 ms, which leaves 30 over when divided by 33: the base lies off the
  // grid, and the first grid point comes 3 ms later.
  const runtime::TimePoint base{std::chrono::hours(100)};
  const runtime::TimePoint on_grid = level_grid_point_from(base);
  // A point already on the grid must come back unchanged; moving it on would cost a whole period.
  EXPECT_EQ(level_grid_point_from(on_grid), on_grid);
  // The offsets cover just after a grid point, just before the next, exactly on it, and several
  // periods on: 5 * 33 + 20 = 185 ms rounds up to 198 ms, a wait of 13 ms.
  for (const runtime::Duration offset :
       {runtime::Duration(1), runtime::Duration(std::chrono::milliseconds(7)),
        kVisualizerTickPeriod - runtime::Duration(1), kVisualizerTickPeriod,
        kVisualizerTickPeriod * 5 + std::chrono::milliseconds(20)}) {
    const runtime::TimePoint start = on_grid + offset;
    const runtime::TimePoint first = level_grid_point_from(start);
    EXPECT_GE(first, start) << offset.count();
    EXPECT_LT(first - start, kVisualizerTickPeriod) << offset.count();
    EXPECT_EQ((first - on_grid) % kVisualizerTickPeriod, runtime::Duration::zero())
        << offset.count();
  }
}

// A producer on a thread of its own, as the device producer runs: it hands over the format, then
// plays `signal` in frames of `frame_samples` until Stop or until the signal is used up, then
// releases its frame sender.
class ScriptedProducers final : public CaptureProducers {
 public:
  ScriptedProducers(std::vector<float> signal, std::size_t frame_samples, WavSpec spec)
      : signal_(std::move(signal)), frame_samples_(frame_samples), spec_(spec) {}
  // The thread reads signal_ and frame_samples_ through this object, so it has to end before the
  // members go. It leaves its loop on a Stop alone, so a started capture must be stopped before
  // its producers are destroyed.
  ~ScriptedProducers() override {
    if (thread_.joinable()) thread_.join();
  }

  // Set before start_capture. The two failures differ in whether the writer and the visualiser
  // have already received a format.
  std::optional<RecordError> fail_before_format;
  std::optional<RecordError> fail_after_format;
  std::atomic<int> device_starts{0};
  std::atomic<int> process_starts{0};

  std::expected<StartedProducer, RecordError> start_device_producer(ProducerLinks links) override {
    ++device_starts;
    return start(std::move(links));
  }
  std::expected<StartedProducer, RecordError> start_process_loopback(ProducerLinks links,
                                                                     std::uint32_t) override {
    ++process_starts;
    return start(std::move(links));
  }

 private:
  std::expected<StartedProducer, RecordError> start(ProducerLinks links) {
    // Returning here destroys the links, and with them the frame and format senders: the router
    // sees its frames end and the writer gets no format. No thread was started, so the destructor
    // has nothing to join.
    if (fail_before_format) return std::unexpected(*fail_before_format);
    (void)links.writer_spec.send(spec_);
    (void)links.visualizer_spec.send(spec_);
    if (fail_after_format) return std::unexpected(*fail_after_format);
    // The links move into the thread's closure, so the frame sender lives as long as the thread's
    // body and the frame channel ends when the loop is left.
    thread_ = std::thread([this, links = std::move(links)]() mutable {
      std::size_t at = 0;
      for (;;) {
        // Looked at before each frame, so a Stop can cut the signal short; a test that wants all
        // of it in the file must wait before stopping.
        auto message = links.control.try_recv();
        if (message && std::holds_alternative<ControlMessage::Stop>(message->value)) break;
        if (at < signal_.size()) {
          // The last frame may be shorter than the others; 48000 samples in frames of 960 make
          // exactly 50 full ones.
          const std::size_t n = std::min(frame_samples_, signal_.size() - at);
          Frame frame(signal_.begin() + at, signal_.begin() + at + n);
          // Waiting here (unlike a real stream) keeps every sample for the comparison.
          (void)links.frames.send_blocking(std::move(frame));
          at += n;
        } else {
          // A used-up signal does not end the thread: it keeps its frame sender and looks for the
          // Stop every 2 ms, so the capture stays open as with a quiet device.
          std::this_thread::sleep_for(2ms);
        }
      }
    });
    return StartedProducer{"Scripted", AudioSpec{spec_.channels, spec_.sample_rate}};
  }

  std::vector<float> signal_;
  std::size_t frame_samples_;
  WavSpec spec_;
  std::thread thread_;
};

// Counts single samples over all channels. Neighbouring values differ, so lost, repeated or
// swapped frames show up when the file is compared.
std::vector<float> tone(std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  return out;
}

TEST(StartCapture, ACaptureEndsAsAWavEqualToItsInput) {
  testing::TempDir dir;
  const auto path = dir / "microphone_recorded.wav";
  const std::vector<float> signal = tone(48000);  // half a second of stereo
  ScriptedProducers producers(signal, 960, WavSpec{2, 48000, 32, WavSampleFormat::Float});
  auto events = std::make_shared<RecordedCaptureEvents>();
  CaptureConfig config;
  // Far longer than the test runs, so the writer's silence watch adds nothing and the file can
  // equal the input.
  config.silence_timeout = 1h;
  auto handle = start_capture(path.string(), CaptureSource{CaptureSource::DefaultInput{}}, config,
                              events, producers);
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ(handle->device_name(), "Scripted");
  EXPECT_EQ(handle->spec(), (AudioSpec{2, 48000}));
  EXPECT_EQ(producers.device_starts.load(), 1);

  // Runs just the stop's awaitable; the capture has its own run time on the router thread.
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1}};
  // Wait until every sample has at least reached the writer's batches on disk or buffer.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    // file_size returns the largest possible value on failure, which would pass the size
    // comparison, so the error code must be checked too. The threshold covers 40960 samples of 4
    // bytes; the other 7040 may still sit in a buffer.
    if (std::filesystem::file_size(path, ec) >= 68 + 40960 * 4 && !ec) break;
    std::this_thread::sleep_for(10ms);
  }
  // Gives the tail time to leave the producer, which drops whatever it has not sent once it sees
  // the Stop.
  std::this_thread::sleep_for(100ms);
  auto result = rt.block_on(handle->stop());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->samples_written, signal.size());
  auto read = read_wav(path);
  ASSERT_TRUE(read);
  // Exact equality is right for floats here: the file's format is 32-bit float, so no sample is
  // converted.
  EXPECT_EQ(read->samples, signal);
  EXPECT_FALSE(events->levels().empty());
  EXPECT_EQ(events->levels().front().source, "mic");
}

TEST(StartCapture, ProcessSourcesGoToTheProcessProducerOnly) {
  testing::TempDir dir;
  // An empty signal: the producer sends no frame and just waits for the Stop.
  ScriptedProducers producers({}, 960, WavSpec{2, 48000, 32, WavSampleFormat::Float});
  auto handle = start_capture((dir / "speaker.wav").string(),
                              CaptureSource{CaptureSource::ProcessLoopback{4242}}, CaptureConfig{},
                              nullptr, producers);
  ASSERT_TRUE(handle);
  EXPECT_EQ(producers.process_starts.load(), 1);
  EXPECT_EQ(producers.device_starts.load(), 0);
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1}};
  EXPECT_TRUE(rt.block_on(handle->stop()));
}

TEST(StartCapture, AProducerThatFailsBeforeTheFormatLeavesNoFile) {
  testing::TempDir dir;
  const auto path = dir / "speaker.wav";
  ScriptedProducers producers({}, 960, WavSpec{2, 48000, 32, WavSampleFormat::Float});
  producers.fail_before_format = RecordError::no_output_device("Speakers");
  auto handle =
      start_capture(path.string(), CaptureSource{CaptureSource::OutputLoopback{"Speakers"}},
                    CaptureConfig{}, nullptr, producers);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), RecordError::no_output_device("Speakers"));
  // start_capture has already waited up to 2 s for the router thread; this leaves a late writer a
  // little longer to create a file by mistake.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StartCapture, AProducerThatFailsAfterTheFormatStillClosesItsFile) {
  testing::LogCapture logs("app::audio::record::consumers::wav_writer=info");
  testing::TempDir dir;
  const auto path = dir / "microphone.wav";
  ScriptedProducers producers({}, 960, WavSpec{1, 16000, 32, WavSampleFormat::Float});
  producers.fail_after_format = RecordError::internal_communication_error("not ready");
  CaptureConfig config;
  // With both channels closed the writer ends by its silence time-out. The router adds one
  // collection period, so it is 53 ms here, well within the 2 s that a failed start waits.
  config.silence_timeout = 20ms;
  auto handle = start_capture(path.string(), CaptureSource{CaptureSource::DefaultInput{}}, config,
                              nullptr, producers);
  ASSERT_FALSE(handle);
  // The detached writer sees both of its channels end and finalises instead of waiting forever.
  for (int i = 0; i < 300 && !logs.contains("WAV file finalized successfully."); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(logs.contains("WAV file finalized successfully."));
  // The file holds no audio, yet must still be a readable WAV.
  EXPECT_TRUE(read_wav(path));
}

// The router's inputs around channels a test drives itself.
struct RouterRig {
  // Declared before path, whose initialiser uses it.
  testing::TempDir dir;
  std::filesystem::path path = dir / "out.wav";
  std::shared_ptr<WriterStats> stats = std::make_shared<WriterStats>();
  // Optional so that a test can reset it and so end the frame channel at a chosen moment; inputs()
  // fills this and the other senders, and must be called before they are used.
  std::optional<FrameSender> frames;
  std::optional<ControlSender> control;
  std::optional<runtime::oneshot::Sender<WavSpec>> writer_spec;
  std::optional<runtime::oneshot::Sender<WavSpec>> visualizer_spec;

  RouterInputs inputs(const CaptureConfig& config, WavFileSystemPtr files,
                      CaptureEventsPtr events) {
    // Room for 64 frames, so that the tests' try_send calls succeed between two collections. The
    // config's channel_capacity sizes the router's channel to the writer, not this one.
    auto [frame_tx, frame_rx] = runtime::mpsc::channel<Frame>(64);
    auto [control_tx, control_rx] =
        runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto [writer_spec_tx, writer_spec_rx] = runtime::oneshot::channel<WavSpec>();
    auto [vis_spec_tx, vis_spec_rx] = runtime::oneshot::channel<WavSpec>();
    frames.emplace(std::move(frame_tx));
    writer_spec.emplace(std::move(writer_spec_tx));
    visualizer_spec.emplace(std::move(vis_spec_tx));
    RouterInputs made{path.string(),
                      CaptureSource{CaptureSource::OutputLoopback{std::nullopt}},
                      config,
                      std::move(frame_rx),
                      control_tx.subscribe(),
                      control_tx.subscribe(),
                      stats,
                      std::make_shared<IntegrityMonitor>(IntegrityConfig{}),
                      std::move(writer_spec_rx),
                      std::move(vis_spec_rx),
                      std::move(events),
                      std::move(files)};
    // Moved last, since the inputs above still subscribe to it.
    control.emplace(std::move(control_tx));
    return made;
  }
};

TEST(RouteAudioFrames, AStopReachesTheWriterAfterTheAudioQueuedBeforeIt) {
  RouterRig rig;
  CaptureConfig config;
  config.silence_timeout = 1h;
  auto inputs = rig.inputs(config, local_wav_file_system(), nullptr);
  // The thread borrows inputs by reference, so it must be joined before they go out of scope.
  std::thread router([&inputs] { (void)audio_router_thread(std::move(inputs)); });
  const WavSpec spec{1, 48000, 32, WavSampleFormat::Float};
  ASSERT_TRUE(rig.writer_spec->send(spec));
  ASSERT_TRUE(rig.visualizer_spec->send(spec));
  std::size_t sent = 0;
  // Rounds of 7 ms against a 33 ms period put several rounds into one collection, at shifting
  // phases. In all, 20 * 3 * 480 = 28800 samples are sent.
  for (int round = 0; round < 20; ++round) {
    // Buffers, then at once a Stop, as a user's stop finds the producer mid-stream (which
    // ends only after it).
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(rig.frames->try_send(Frame(480, 0.25f)));
      sent += 480;
    }
    if (round == 19) {
      // Sent right behind the last three buffers, which are probably still queued: the router must
      // collect them before it passes the Stop on.
      ASSERT_TRUE(rig.control->send(ControlMessage{ControlMessage::Stop{}}));
    }
    std::this_thread::sleep_for(7ms);
  }
  // Well inside the 250 ms the router waits after a Stop, so it sees the frames end rather than
  // running into its limit.
  std::this_thread::sleep_for(50ms);
  rig.frames.reset();
  router.join();
  auto read = read_wav(rig.path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->samples.size(), sent);
}

// A stream stopped on Stop hands over what it still held, then its frames end: that audio is in
// the file. A producer whose frames do not end holds the Stop back only a while.
TEST(RouteAudioFrames, AudioHandedOverBetweenTheStopAndTheFramesEndIsKept) {
  for (const bool frames_end : {true, false}) {
    SCOPED_TRACE(frames_end ? "frames end" : "frames stay open");
    testing::LogCapture logs("app::audio::record::consumers::wav_writer=info");
    RouterRig rig;
    CaptureConfig config;
    config.silence_timeout = 1h;
    auto inputs = rig.inputs(config, local_wav_file_system(), nullptr);
    std::thread router([&inputs] { (void)audio_router_thread(std::move(inputs)); });
    const WavSpec spec{1, 48000, 32, WavSampleFormat::Float};
    ASSERT_TRUE(rig.writer_spec->send(spec));
    ASSERT_TRUE(rig.visualizer_spec->send(spec));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.frames->try_send(Frame(480, 0.25f)));
    // Longer than one collection period, so these three frames have normally reached the writer
    // before the Stop.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(rig.control->send(ControlMessage{ControlMessage::Stop{}}));
    std::this_thread::sleep_for(20ms);
    // Arrives while the router holds the Stop back and waits for the frames to end.
    ASSERT_TRUE(rig.frames->try_send(Frame(480, 0.5f)));
    ASSERT_TRUE(rig.frames->try_send(Frame(123, 0.5f)));
    if (frames_end) rig.frames.reset();
    const char* stopped = "WAV writer received stop signal. Flushing and finalizing.";
    // With the sender still held, this message can appear only after the router's 250 ms limit has
    // run out; the loop allows about 1 s.
    for (int i = 0; i < 200 && !logs.contains(stopped); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(logs.contains(stopped));
    // The router runs on while the frame channel is open, even after the Stop, so without this the
    // join would hang in the second case. In the first it does nothing.
    rig.frames.reset();
    router.join();
    auto read = read_wav(rig.path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->samples.size(), 3u * 480 + 480 + 123);
  }
}

TEST(RouteAudioFrames, WaitsForAWriterThatFellBehindAndLosesNothing) {
  testing::LogCapture logs("app::audio::record::core=debug");
  testing::TempDir dir;
  auto files = std::make_shared<FaultyWavFileSystem>();
  auto events = std::make_shared<RecordedCaptureEvents>();
  CaptureConfig config;
  // One place between router and writer, so a single waiting frame already fills it.
  config.channel_capacity = 1;
  // Ends the writer soon after both of its channels have closed.
  config.silence_timeout = 300ms;
  auto [frame_tx, frame_rx] = runtime::mpsc::channel<Frame>(64);
  auto [control_tx, control_rx] =
      runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  auto [writer_spec_tx, writer_spec_rx] = runtime::oneshot::channel<WavSpec>();
  auto [vis_spec_tx, vis_spec_rx] = runtime::oneshot::channel<WavSpec>();
  const auto path = dir / "out.wav";
  auto stats = std::make_shared<WriterStats>();
  RouterInputs inputs{path.string(),
                      CaptureSource{CaptureSource::OutputLoopback{std::nullopt}},
                      config,
                      std::move(frame_rx),
                      control_tx.subscribe(),
                      control_tx.subscribe(),
                      stats,
                      std::make_shared<IntegrityMonitor>(IntegrityConfig{}),
                      std::move(writer_spec_rx),
                      std::move(vis_spec_rx),
                      events,
                      files};
  std::thread router([&inputs, &frame_tx, &control_tx] {
    (void)frame_tx;
    (void)control_tx;
    (void)audio_router_thread(std::move(inputs));
  });
  const WavSpec spec{1, 48000, 32, WavSampleFormat::Float};
  ASSERT_TRUE(writer_spec_tx.send(spec));
  ASSERT_TRUE(vis_spec_tx.send(spec));
  // Armed before any audio is sent, so the first write of samples is the one that blocks.
  files->stall_next_write();
  ASSERT_TRUE(frame_tx.try_send(Frame(8192, 0.1f)));
  while (files->sample_writes() == 0) std::this_thread::sleep_for(2ms);
  // The writer is stuck in its batch: one frame fits in its channel, the router waits with the
  // next and the rest stay in the frame channel. (Sent apart: frames that queue up together go
  // to the writer as one.)
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(frame_tx.try_send(Frame(100, 0.2f)));
    std::this_thread::sleep_for(20ms);
  }
  const std::string full = "Router: writer channel backpressure: Full(..)";
  for (int i = 0; i < 400 && !logs.contains(full); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(logs.contains(full));
  // The warning gives the time waited, so it is logged after room was found; while the write is
  // stalled it must be absent.
  EXPECT_FALSE(logs.contains("Router: the writer fell behind"));
  files->release();
  const std::string waited = "Router: the writer fell behind; waited ";
  for (int i = 0; i < 400 && !logs.contains(waited); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(logs.contains(waited));
  for (int i = 0; i < 200 && events->levels().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(events->levels().empty());
  // Without a Stop the writer takes everything the router still hands over, then finalises.
  { auto closed = std::move(frame_tx); }
  { auto closed = std::move(control_tx); }
  // Both closings are needed for this to return: the router loops until its frames have ended and,
  // without a Stop, until its control channel has closed.
  router.join();
  auto read = read_wav(path);
  ASSERT_TRUE(read);
  // 8192 + 800 = 8992 samples: the wait held frames back but dropped none.
  EXPECT_EQ(read->samples.size(), 8192u + 8 * 100u);
  // Once per wait: how often the one place was still taken after the release is up to timing.
  EXPECT_GE(stats->overruns.load(), 1u);
}

}  // namespace
}  // namespace tavio::app::audio
