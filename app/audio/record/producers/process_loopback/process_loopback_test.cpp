/*
 * Drives the loopback capture and its producer against a simulated client that plays back a script
 * of packets and errors. The first group calls process_loopback_capture directly, through
 * CaptureRun, and checks chunking, error counting, hold-back and the ways a run ends. The second
 * group starts a real producer through LoopbackProducer and steers it with control messages,
 * checking how Play, Pause, Stop and a closed channel map to capture runs. Work happens on other
 * threads, so tests poll with eventually() or wait for an acknowledgement before they look at
 * counters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/audio/record/producers/capture_channels_for_test.h"
#include "app/audio/record/producers/process_loopback/process_loopback_capture.h"
#include "app/audio/record/producers/process_loopback/process_loopback_producer.h"
#include "platform/audio/sim/sim_process_loopback.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/time_bounds.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using platform::audio::LoopbackSetupStage;
using Sim = platform::audio::sim::SimProcessLoopbackClient;

// Spelled out here, not taken from kProcessLoopbackTarget, so the line-by-line log checks fail if
// the production target changes.
constexpr std::string_view kProcessLoopbackTestTarget =
    "app::audio::record::producers::process_loopback";

// Neighbouring samples differ by one, so a lost, repeated or reordered sample shows up in a
// comparison: loopback_ramp(3, 5.0f) gives 5, 6, 7. Whole numbers of this size are exact in a
// float.
std::vector<float> loopback_ramp(std::size_t n, float from = 1.0f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = from + static_cast<float>(i);
  return out;
}

// Checks up to 500 times, 10 ms apart, so a condition gets about five seconds before the last
// check decides. It returns as soon as the condition holds, which keeps passing tests fast.
template <typename Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 500; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

// One capture run on a thread of its own, as a producer's capture thread would run it.
struct CaptureRun {
  // The capacity counts frames in the channel, not samples. Both channel ends are kept in
  // optionals so that a test can replace the sender or drop the receiver to close the channel.
  explicit CaptureRun(std::size_t capacity = 128, IntegrityConfig integrity = {}) {
    auto [tx, rx] = runtime::mpsc::channel<Frame>(capacity);
    frame_tx.emplace(std::move(tx));
    frame_rx.emplace(std::move(rx));
    monitor = std::make_shared<IntegrityMonitor>(integrity);
  }
  // Moves the frame sender out, so each call needs a fresh one in frame_tx. The run then owns the
  // sole sender, and the receiver sees the channel closed once the run returns. The 7 is the
  // process id that the expected log lines name, and 300ms bounds the activation.
  LoopbackCaptureContext context() {
    return {7,     std::nullopt, client, running,         std::move(*frame_tx),
            stats, monitor,      events, closed_reported, 300ms};
  }
  void start() {
    // Set before the thread exists, as play() does, so the run does not begin with a cleared flag.
    running->store(true);
    // The context is built on the calling thread, inside the capture list. The new thread writes
    // result, so it may be read only after the join.
    thread = std::thread(
        [this, ctx = context()]() mutable { result = process_loopback_capture(std::move(ctx)); });
  }
  // Once the script has been consumed: the producer clears the flag, the run ends.
  std::expected<void, RecordError> finish_after_script() {
    // Clearing the flag sooner could end the run with steps of the script still unread. Needs a
    // start() before it, because joining a thread that was never started throws.
    EXPECT_TRUE(eventually([&] { return client->pending_steps() == 0; }));
    running->store(false);
    thread.join();
    return result;
  }
  // Takes what is there and stops at the first empty or closed answer without waiting, so it gives
  // the full output only after the run has ended.
  std::vector<Frame> frames() {
    std::vector<Frame> out;
    while (auto frame = frame_rx->try_recv()) out.push_back(std::move(*frame));
    return out;
  }

  std::shared_ptr<Sim> client = std::make_shared<Sim>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> closed_reported = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WriterStats> stats = std::make_shared<WriterStats>();
  std::shared_ptr<IntegrityMonitor> monitor;
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  std::optional<FrameSender> frame_tx;
  std::optional<FrameReceiver> frame_rx;
  std::thread thread;
  std::expected<void, RecordError> result;
};

TEST(ProcessLoopbackCapture, EachSetUpStageFailsWithItsOwnText) {
  const std::vector<std::pair<LoopbackSetupStage, std::string>> cases = {
      {LoopbackSetupStage::init, "WASAPI init failed: no server"},
      {LoopbackSetupStage::activation, "Process loopback init failed: no server"},
      {LoopbackSetupStage::client_init, "Client init failed: no server"},
      {LoopbackSetupStage::event, "Failed to get event handle: no server"},
      {LoopbackSetupStage::capture_client, "Failed to get capture client: no server"},
  };
  for (const auto& [stage, text] : cases) {
    SCOPED_TRACE(text);
    CaptureRun run;
    run.client->fail_next_open(stage, "no server");
    testing::LogCapture logs;
    run.running->store(true);
    auto result = process_loopback_capture(run.context());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RecordError::Kind::DeviceError);
    EXPECT_EQ(result.error().detail(), text);
    // A set-up failure is returned, not logged, by the capture itself, and it comes before the
    // line that says capture started. Logging it is left to the producer's capture thread.
    EXPECT_TRUE(logs.messages_for(kProcessLoopbackTestTarget).empty());
    // Closed rather than empty: the failed run took the sender with it and had sent nothing.
    EXPECT_EQ(run.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
  }
  CaptureRun run;
  // Opening succeeds here and the stream start is refused, so the text is the one built by
  // process_loopback_start_error.
  run.client->fail_next_start("refused");
  auto result = process_loopback_capture(run.context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail(), "Failed to start process loopback stream: refused");
}

TEST(ProcessLoopbackCapture, AnActivationThatNeverCompletesFailsWithinItsBound) {
  CaptureRun run;
  run.client->hang_next_activation();
  const auto before = std::chrono::steady_clock::now();
  auto result = process_loopback_capture(run.context());
  // The 300 ms comes from context() and shows up again in the error text below, so the two have to
  // be changed together.
  EXPECT_LT(std::chrono::steady_clock::now() - before, testing::hang_bound(300ms));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail(),
            "Process loopback init failed: activation did not complete within 300 ms");
}

TEST(ProcessLoopbackCapture, SendsWholeChunksCarryingPartialFramesAndDroppingTheRest) {
  CaptureRun run;
  testing::LogCapture logs;
  // One chunk is 1920 samples, which is 960 stereo frames or 20 ms at 48000 Hz. The 3838 samples
  // here make one whole chunk and a rest two samples short of a second.
  const auto samples = loopback_ramp(1920 + 1918);
  auto bytes = Sim::bytes_of(samples);
  // Split inside a frame and inside a sample: the bytes of a frame can come in two packets.
  std::vector<std::byte> first(bytes.begin(), bytes.begin() + 13);
  // The first 13 bytes are one whole stereo frame of 8 bytes, the next left sample of 4 and a
  // single byte of its right sample. A capture that did not carry those 5 bytes over would shift
  // every later sample.
  std::vector<std::byte> second(bytes.begin() + 13, bytes.end());
  run.client->push(Sim::Packet{first});
  run.client->push(Sim::Packet{second});
  run.start();
  ASSERT_TRUE(run.finish_after_script());
  auto frames = run.frames();
  ASSERT_EQ(frames.size(), 1u);  // 1,918 samples left over: never sent
  EXPECT_EQ(frames[0], Frame(samples.begin(), samples.begin() + 1920));
  // Counts whole chunks, not packets: two packets came in and made one chunk.
  EXPECT_EQ(run.stats->callbacks.load(), 1u);
  EXPECT_EQ(run.client->started(), 1u);
  EXPECT_EQ(run.client->stopped(), 1u);
  EXPECT_EQ(logs.messages_for(kProcessLoopbackTestTarget),
            (std::vector<std::string>{"[Process Loopback] Capture started for process 7",
                                      "[Process Loopback] Capture stopped for process 7"}));
}

TEST(ProcessLoopbackCapture, SilentPacketsBecomeZerosWhateverTheyHold) {
  CaptureRun run;
  // The flag marks this packet as silent although it holds a ramp, so its 960 samples must come
  // out as zeros. Neither packet fills a chunk alone; 960 and 960 together make the one frame of
  // 1920.
  run.client->push(Sim::Packet{Sim::bytes_of(loopback_ramp(960)), true});
  run.client->push(Sim::Packet{Sim::bytes_of(loopback_ramp(960, 5.0f)), false});
  run.start();
  ASSERT_TRUE(run.finish_after_script());
  auto frames = run.frames();
  ASSERT_EQ(frames.size(), 1u);
  Frame expected(960, 0.0f);
  auto loud = loopback_ramp(960, 5.0f);
  expected.insert(expected.end(), loud.begin(), loud.end());
  EXPECT_EQ(frames[0], expected);
}

TEST(ProcessLoopbackCapture, QueryFailuresCountInARowAndReadFailuresNever) {
  {
    CaptureRun run;
    testing::LogCapture logs;
    // The script has 18 size failures, but the read failures in between split them into two runs
    // of nine. If the count did not start over there, the tenth size failure would end the run
    // before the packet at the end is captured.
    for (int i = 0; i < 9; ++i) run.client->push(Sim::SizeError{"busy"});
    for (int i = 0; i < 12; ++i) run.client->push(Sim::ReadError{"bad packet"});
    for (int i = 0; i < 9; ++i) run.client->push(Sim::SizeError{"busy"});
    run.client->push(Sim::Packet{Sim::bytes_of(loopback_ramp(1920))});
    run.start();
    ASSERT_TRUE(run.finish_after_script());
    EXPECT_EQ(run.frames().size(), 1u);  // still capturing after 9 + 12 + 9 failures
    EXPECT_TRUE(
        logs.contains("[Process Loopback] get_next_packet_size error (9 consecutive): busy"));
    EXPECT_FALSE(logs.contains("(10 consecutive)"));
    EXPECT_TRUE(logs.contains("[Process Loopback] Read error: bad packet"));
  }
  CaptureRun run;
  testing::LogCapture logs;
  for (int i = 0; i < 10; ++i) run.client->push(Sim::SizeError{"gone"});
  run.client->push(Sim::Packet{Sim::bytes_of(loopback_ramp(1920))});
  run.running->store(true);
  // Ends by itself, with the flag still set, and reports success.
  EXPECT_TRUE(process_loopback_capture(run.context()));
  // The capture leaves the flag alone on this path; in a producer it is
  // process_loopback_capture_thread that clears it after the run returns.
  EXPECT_TRUE(run.running->load());
  auto lines = logs.messages_for(kProcessLoopbackTestTarget);
  // One line for the start, ten for the failures, one for giving up and one for the stop make 13,
  // so failure number i sits at index i.
  ASSERT_EQ(lines.size(), 13u);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(
        lines[i],
        fmt::format("[Process Loopback] get_next_packet_size error ({} consecutive): gone", i));
  }
  EXPECT_EQ(lines[11],
            "[Process Loopback] Too many consecutive get_next_packet_size errors (10), stopping "
            "capture");
  EXPECT_EQ(lines[12], "[Process Loopback] Capture stopped for process 7");
}

TEST(ProcessLoopbackCapture, AFullChannelHoldsChunksBackAndSendsThemJoinedOnceThereIsRoom) {
  // Room for a single frame, taken up at once by an empty filler, so not one chunk can be sent
  // until the test removes it.
  CaptureRun run(1);
  ASSERT_TRUE(run.frame_tx->try_send(Frame{}));  // the channel is full from the start
  testing::LogCapture logs;
  const auto samples = loopback_ramp(4 * 1920);
  for (int i = 0; i < 3; ++i) {
    // Packet i carries exactly one chunk, samples i * 1920 up to (i + 1) * 1920, so the three
    // packets become three held chunks.
    run.client->push(Sim::Packet{Sim::bytes_of(
        std::vector<float>(samples.begin() + i * 1920, samples.begin() + (i + 1) * 1920))});
  }
  run.start();
  // Taken is not yet held: wait until the capture polls again with the script used up.
  ASSERT_TRUE(eventually([&] { return run.client->empty_polls() > 0; }));
  EXPECT_EQ(run.stats->overruns.load(), 1u);  // one burst, however many chunks it holds
  // Takes the filler out. The fourth packet is pushed only afterwards, so that its chunk meets a
  // channel with room and the held audio can leave together with it: 4 * 1920 = 7680 samples in a
  // single frame.
  ASSERT_TRUE(run.frame_rx->try_recv());      // room again
  run.client->push(
      Sim::Packet{Sim::bytes_of(std::vector<float>(samples.begin() + 3 * 1920, samples.end()))});
  ASSERT_TRUE(run.finish_after_script());
  // The three held chunks went out late, joined to the fourth, in order and whole.
  EXPECT_EQ(run.frames(), (std::vector<Frame>{Frame(samples.begin(), samples.end())}));
  EXPECT_EQ(run.stats->callbacks.load(), 4u);
  EXPECT_EQ(run.stats->buffers_dropped.load(), 0u);
  EXPECT_TRUE(run.events->emitted().empty());  // no integrity failure
  EXPECT_TRUE(
      logs.contains("[Process Loopback] Overrun: the frame channel was full, 3 chunks "
                    "held back and delivered late, 0 samples dropped"));
}

TEST(ProcessLoopbackCapture, AudioBeyondTheHoldBackBoundIsDroppedUntilTheLossIsCritical) {
  IntegrityConfig integrity;
  // With one chunk of hold-back, chunk 1 is held, and chunks 2, 3 and 4 each push out the oldest.
  // The third drop in a row reaches the limit, so the run ends after four chunks, with three
  // dropped and the fifth packet still in the script.
  integrity.max_consecutive_drops = 3;
  for (const bool with_events : {true, false}) {
    SCOPED_TRACE(with_events);
    CaptureRun run(1, integrity);
    // Has to happen before context(), which hands the pointer to the run. Without events the loss
    // is still logged and the run ends in the same way.
    if (!with_events) run.events = nullptr;
    ASSERT_TRUE(run.frame_tx->try_send(Frame{}));  // the channel is full from the start
    testing::LogCapture logs;
    for (int i = 0; i < 5; ++i) run.client->push(Sim::Packet{Sim::bytes_of(loopback_ramp(1920))});
    run.running->store(true);
    auto context = run.context();
    context.max_held_samples = 1920;  // one chunk: every further chunk pushes the oldest out
    EXPECT_TRUE(process_loopback_capture(std::move(context)));
    // Here the capture clears the flag itself, unlike after ten failed size queries, and still
    // returns success.
    EXPECT_FALSE(run.running->load());
    EXPECT_EQ(run.stats->callbacks.load(), 4u);
    EXPECT_EQ(run.stats->buffers_dropped.load(), 3u);
    EXPECT_EQ(run.stats->samples_dropped.load(), 3u * 1920);
    EXPECT_EQ(run.client->pending_steps(), 1u);
    const std::string reason = "Consecutive drops reached threshold: 3/3";
    EXPECT_TRUE(logs.contains("[Process Loopback] Critical data loss: " + reason));
    if (with_events) {
      // A data loss is emitted with no error code, while a failed set-up carries one.
      EXPECT_EQ(run.events->emitted(), (std::vector<RecordedCaptureEvents::Emitted>{
                                           {"Data integrity issue: " + reason, std::nullopt}}));
    }
  }
}

TEST(ProcessLoopbackCapture, AClosedChannelEndsEveryRunButIsLoggedOncePerProducer) {
  CaptureRun run;
  run.frame_rx.reset();
  testing::LogCapture logs;
  // The two rounds stand for two Plays of one producer: they share closed_reported, so the second
  // run ends just like the first but adds no line.
  for (int round = 0; round < 2; ++round) {
    // A whole chunk is needed for the run to have something to send to the closed channel.
    run.client->push(Sim::Packet{Sim::bytes_of(loopback_ramp(1920))});
    {
      auto [tx, rx] = runtime::mpsc::channel<Frame>(1);
      // context() moved the previous sender away, so each round brings its own.
      run.frame_tx.emplace(std::move(tx));
    }  // the receiver is gone: the channel is closed
    run.running->store(true);
    EXPECT_TRUE(process_loopback_capture(run.context()));
  }
  auto lines = logs.messages_for(kProcessLoopbackTestTarget);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Process Loopback] Audio channel closed"), 1);
  EXPECT_EQ(run.client->stopped(), 2u);
}

// A producer with its channels, driven through a RecordingHandle like the recorder drives it.
struct LoopbackProducer : CaptureChannelsForTest {
  // The channel ends are moved out of the base class into the producer, in the order of its
  // fields. The test keeps the opposite ends, and dropping one of them plays the part of a
  // consumer or recorder that has gone.
  LoopbackProducer() {
    producer.emplace(ProcessLoopbackProducer{4242, std::nullopt, events, std::move(*frame_tx),
                                             stats, monitor, std::move(*control_rx), client,
                                             300ms});
  }
  // Gives away the producer and both format senders, so it works once per object, and changes to
  // the producer have to come before it.
  std::expected<StartedProducer, RecordError> start() {
    return ProcessLoopbackProducer::start(std::move(*producer), std::move(*writer_tx),
                                          std::move(*visualizer_tx));
  }
  // True sends Play and false sends Pause; the value returned is the producer's answer.
  ControlAnswer ack(bool play) { return CaptureChannelsForTest::ack(rt, play); }
  // Stop is not acknowledged, so tests call ended() after it before checking what the run left
  // behind.
  void stop() { ASSERT_TRUE(control->send(ControlMessage{ControlMessage::Stop{}})); }
  bool ended() { return producer_ended(); }

  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .thread_name = "test"}};
  std::shared_ptr<Sim> client = std::make_shared<Sim>();
  std::optional<ProcessLoopbackProducer> producer;
};

TEST(ProcessLoopbackProducer, StartAnnouncesTheFixedFormatAndCapturesNothingBeforePlay) {
  LoopbackProducer p;
  testing::LogCapture logs;
  // Queued before the start, so a capture that began too early would have a chunk to deliver and
  // the checks below would see it.
  p.client->push(Sim::Packet{Sim::bytes_of(loopback_ramp(1920))});
  auto started = p.start();
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, (StartedProducer{"Process 4242", {2, 48000}}));
  const WavSpec spec{2, 48000, 32, WavSampleFormat::Float};
  EXPECT_EQ(p.writer_rx->try_recv(), spec);
  EXPECT_EQ(p.visualizer_rx->try_recv(), spec);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(p.client->opened(), 0u);
  // Empty, not closed: the idle producer holds the frame sender but has sent nothing.
  EXPECT_EQ(p.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::empty);
  EXPECT_EQ(logs.messages_for(kProcessLoopbackTestTarget),
            (std::vector<std::string>{
                "[Process Loopback] Starting producer for process_id: 4242",
                "[Process Loopback] Using format: 48000Hz, 2 channels (hardcoded)"}));

  EXPECT_TRUE(p.ack(true));
  // Play is answered before the client is opened, so the first frame has to be waited for.
  auto frame = p.frame_rx->recv_blocking(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, loopback_ramp(1920));
  p.stop();
  EXPECT_TRUE(p.ended());
  EXPECT_EQ(p.client->stopped(), 1u);
}

TEST(ProcessLoopbackProducer, AGoneWriterFailsTheStartAndAGoneVisualizerDoesNot) {
  {
    LoopbackProducer p;
    p.writer_rx.reset();
    auto started = p.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(),
              "Internal communication error: Consumer task died before receiving WavSpec.");
    // Nothing runs: the producer's frame sender is gone with it.
    EXPECT_EQ(p.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
    // Closed without a value: the writer is tried first, so the start gave up before it sent the
    // visualiser anything.
    EXPECT_EQ(p.visualizer_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
  }
  LoopbackProducer p;
  p.visualizer_rx.reset();
  EXPECT_TRUE(p.start());
  p.stop();
  EXPECT_TRUE(p.ended());
}

TEST(ProcessLoopbackProducer, PlayPlayRunsOneCaptureAndPlayPausePlayTwoInTurn) {
  LoopbackProducer p;
  testing::LogCapture logs;
  ASSERT_TRUE(p.start());
  EXPECT_TRUE(p.ack(false));  // Pause before any Play: answered, nothing to end
  EXPECT_TRUE(p.ack(true));
  // The second Play finds the flag set and the run not finished, so it is answered with success
  // and opened() stays at 1.
  EXPECT_TRUE(p.ack(true));
  ASSERT_TRUE(eventually([&] { return p.client->started() == 1; }));
  EXPECT_EQ(p.client->opened(), 1u);
  EXPECT_TRUE(p.ack(false));
  // The first run has ended before the Pause was answered.
  EXPECT_EQ(p.client->stopped(), 1u);
  EXPECT_TRUE(p.ack(true));
  // Polled because the answer to Play says only that the thread was started, not that the stream
  // is running yet.
  ASSERT_TRUE(eventually([&] { return p.client->started() == 2; }));
  EXPECT_EQ(p.client->opened(), 2u);
  p.stop();
  EXPECT_TRUE(p.ended());
  EXPECT_EQ(p.client->stopped(), 2u);
  EXPECT_TRUE(logs.contains("[Process Loopback] Received Stop for process 4242"));
}

TEST(ProcessLoopbackProducer, AFailedSetUpIsReportedToTheUiAndTheNextPlayTriesAgain) {
  LoopbackProducer p;
  testing::LogCapture logs;
  p.client->fail_next_open(LoopbackSetupStage::activation, "no such process");
  ASSERT_TRUE(p.start());
  EXPECT_TRUE(p.ack(true));
  // message() puts "HOST device error: " in front of the detail text that the capture tests
  // compare.
  const std::string message = "HOST device error: Process loopback init failed: no such process";
  ASSERT_TRUE(eventually([&] { return !p.events->emitted().empty(); }));
  EXPECT_EQ(
      p.events->emitted(),
      (std::vector<RecordedCaptureEvents::Emitted>{{message, std::string("AUDIO_DEVICE_ERROR")}}));
  // No polling is needed: the capture thread writes the log line before it emits the event that
  // was waited for above.
  auto lines = logs.messages_for(kProcessLoopbackTestTarget);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Process Loopback] Capture failed: " + message),
            1);
  // The ended run leaves the producer idle: the next Play opens a fresh client.
  EXPECT_TRUE(p.ack(true));
  ASSERT_TRUE(eventually([&] { return p.client->started() == 1; }));
  // Two targets for one started stream: the failed activation was recorded as well.
  EXPECT_EQ(p.client->targets().size(), 2u);
  p.stop();
  EXPECT_TRUE(p.ended());
}

TEST(ProcessLoopbackProducer, PauseDuringAHungActivationAnswersWithinTheBound) {
  LoopbackProducer p;
  p.client->hang_next_activation();
  ASSERT_TRUE(p.start());
  EXPECT_TRUE(p.ack(true));
  // Pause joins the capture thread, which is still inside the 300 ms activation. Its answer
  // therefore comes after the failure was emitted, and the event can be checked at once.
  EXPECT_TRUE(p.ack(false));  // the recorder's own deadline is 2 s
  ASSERT_EQ(p.events->emitted().size(), 1u);
  EXPECT_EQ(p.events->emitted()[0].message,
            "HOST device error: Process loopback init failed: activation did not complete "
            "within 300 ms");
  p.stop();
  EXPECT_TRUE(p.ended());
}

TEST(ProcessLoopbackProducer, ClosedControlChannelEndsTheLoopAndTheRunEndsOnItsOwn) {
  LoopbackProducer p;
  testing::LogCapture logs;
  ASSERT_TRUE(p.start());
  EXPECT_TRUE(p.ack(true));
  ASSERT_TRUE(eventually([&] { return p.client->started() == 1; }));
  // Dropping the sender makes the next receive fail with something other than a lag, so the loop
  // leaves through closed(). That clears the running flag without joining, and the capture thread
  // is detached to finish by itself.
  p.control.reset();
  EXPECT_TRUE(p.ended());
  EXPECT_EQ(p.client->stopped(), 1u);
  EXPECT_TRUE(logs.contains("[Process Loopback] Control channel closed"));
}

TEST(ProcessLoopbackProducer, TheChosenProcessStartTimeReachesEveryActivation) {
  LoopbackProducer p;
  // Set before start(), which moves the producer away.
  p.producer->start_time = 123456;
  ASSERT_TRUE(p.start());
  EXPECT_TRUE(p.ack(true));
  ASSERT_TRUE(eventually([&] { return p.client->targets().size() == 1; }));
  EXPECT_EQ(p.client->targets()[0].process_id, 4242u);
  EXPECT_EQ(p.client->targets()[0].start_time, std::optional<std::uint64_t>(123456));
  p.stop();
  EXPECT_TRUE(p.ended());
}

}  // namespace
}  // namespace tavio::app::audio
