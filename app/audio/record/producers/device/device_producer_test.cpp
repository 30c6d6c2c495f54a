/*
 * Runs a device producer against a simulated microphone and compares what comes out of it: the
 * readiness message, the answers to commands, the frames, the final result and the log lines. Each
 * test scripts the device first, then starts the producer, reads readiness, sends commands and
 * joins the task with finish(). Log lines are compared by exact text and order, so rewording or
 * reordering one in the producer has to be matched here.
 */
#include "app/audio/record/producers/device/device_producer.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/audio/record/producers/device/producer_fixture_for_test.h"
#include "platform/audio/sim/sim_host.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using platform::audio::AudioError;

// A sim microphone that hears 0.5, -0.25 (one stereo frame) per pumped frame.
struct SimMic {
  explicit SimMic(SampleFormat format)
      : host(std::make_unique<platform::audio::sim::SimHost>()),
        mic(host->add_input_device("Mic", {2, 48000, {}, format})) {
    mic->set_source(platform::audio::sim::samples({0.5f, -0.25f}));
  }
  // Declared before mic because the constructor makes mic by calling host->add_input_device, and
  // members are initialised in declaration order.
  std::unique_ptr<platform::audio::sim::SimHost> host;
  std::shared_ptr<platform::audio::sim::SimDevice> mic;
};

// SimMic has to stay the first base: bases are built in declaration order, so mic exists when it
// is passed to Producer. Destruction runs the other way, so the simulated host outlives the
// producer's runtime and channels.
struct SimProducer : SimMic, Producer {
  explicit SimProducer(SampleFormat format, CaptureSource source = {CaptureSource::DefaultInput{}})
      : SimMic(format), Producer(mic, format, std::move(source)) {}
};

// Keeps only the sending half of the slot. The receiving half is dropped on return, so nobody can
// read an answer to this Play.
ControlMessage play_message() {
  return {ControlMessage::Play{make_ack_slot<ControlAnswer>().first}};
}

std::vector<std::string> producer_lines(const testing::LogCapture& logs) {
  return logs.messages_for("app::audio::record::producers::device");
}

TEST(DeviceProducer, EveryFormatRunsItsOwnInstanceThroughPlayPauseAndStop) {
  for (SampleFormat format : platform::audio::kAllSampleFormats) {
    const std::string name(platform::audio::sample_format_name(format));
    SCOPED_TRACE(name);
    testing::LogCapture logs;
    SimProducer p(format);
    p.start();
    EXPECT_TRUE(p.ready());
    p.mic->pump(1);  // built stopped: nothing flows before Play
    // Empty, not closed: the frame sender is still alive and the pump before Play queued nothing.
    EXPECT_EQ(p.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::empty);
    EXPECT_TRUE(p.play());
    p.mic->pump(1);
    auto frame = p.frame_rx->recv_blocking(5s);
    ASSERT_TRUE(frame);
    // Exact equality holds across formats because both samples are binary fractions: scaled by
    // 128, 0.5 is 64 and -0.25 is -32, with no rounding.
    EXPECT_EQ(*frame, (Frame{0.5f, -0.25f}));
    EXPECT_TRUE(p.pause());
    p.send({ControlMessage::Stop{}});
    EXPECT_TRUE(p.finish());
    // One entry is added per build call, so this checks both the chosen sample type and that the
    // stream was built once. The producer's task writes the vector, so read it after finish() has
    // joined that task.
    EXPECT_EQ(p.builder.built, std::vector<SampleFormat>{format});
    EXPECT_EQ(p.mic->live_stream_count(), 0u);
    const std::string s = "microphone 'default device'";
    // The stream is already paused when Stop arrives, yet a second pause line is expected:
    // shutdown pauses again whatever the stream's state.
    EXPECT_EQ(producer_lines(logs),
              (std::vector<std::string>{
                  "[HOST] Setting up producer thread for " + s + " with sample_format: " + name,
                  "[HOST] Producer ready, waiting for control messages - " + s,
                  "[HOST] Received Play command for " + s,
                  "[HOST] Successfully started audio stream for " + s,
                  "[HOST] Received Pause command for " + s,
                  "[HOST] Successfully paused audio stream for " + s,
                  "[HOST] Received Stop command for " + s + ". Shutting down.",
                  "[HOST] Stream paused successfully for " + s,
                  "[HOST] Stream shutdown initiated for " + s,
              }));
  }
}

TEST(DeviceProducer, AFailedBuildSendsItsTextAsTheOnlyReadinessAndEndsWithTheError) {
  testing::LogCapture logs;
  // The source only decides how the log names the device, here system audio 'Speakers'; the stream
  // is still requested from the simulated microphone.
  SimProducer p(SampleFormat::I24, {CaptureSource::OutputLoopback{"Speakers"}});
  p.mic->fail_build(SampleFormat::I24, AudioError::backend("no I24 here"));
  p.send(play_message());  // never read
  p.start();
  auto ready = p.ready();
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().kind(), RecordError::Kind::BuildStreamError);
  // The text is nested: the RecordError prefix, then the AudioError backend prefix, then the
  // scripted words.
  EXPECT_EQ(ready.error().message(),
            "Build stream error: A backend-specific error has occurred: no I24 here");
  auto result = p.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), RecordError::Kind::BuildStreamError);
  // Closed rather than empty proves that the readiness sender is gone, so no second message can
  // follow the error.
  EXPECT_EQ(p.ready_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
  // A single line means that the Play queued before start was never taken from the control
  // channel.
  EXPECT_EQ(producer_lines(logs),
            std::vector<std::string>{"[HOST] Setting up producer thread for system audio "
                                     "'Speakers' with sample_format: I24"});
}

TEST(DeviceProducer, ALostDeviceFailsPauseAndStopStillEndsWithSuccess) {
  testing::LogCapture logs;
  SimProducer p(SampleFormat::U16, {CaptureSource::InputDevice{"USB Mic"}});
  p.start();
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.play());
  p.mic->unplug();
  // The error reaches the callback on the stream's thread; a stream released first never
  // reports it.
  for (int i = 0; i < 500 && p.events->emitted().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto paused = p.pause();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(),
            "Audio stream pause error: the device associated with the stream is no longer "
            "available");
  p.send({ControlMessage::Stop{}});
  // A pause that fails during shutdown is logged but does not become the task's result.
  EXPECT_TRUE(p.finish());
  // The stream's error callback writes its own line on the stream's thread, at its own time.
  std::vector<std::string> lines;
  for (auto& line : producer_lines(logs)) {
    // The bracket and space after HOST matter: they keep the control loop's lines and leave out
    // the callback's "[HOST audio stream error]" line, which could land anywhere among them.
    if (line.starts_with("[HOST] ")) lines.push_back(line);
  }
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[HOST] Failed to pause audio stream for microphone 'USB Mic': the device "
                      "associated with the stream is no longer available",
                      "[HOST] Received Stop command for microphone 'USB Mic'. Shutting down.",
                      "[HOST] Failed to pause stream during shutdown for microphone 'USB Mic': the "
                      "device associated with the stream is no longer available",
                      "[HOST] Stream shutdown initiated for microphone 'USB Mic'"}));
  // The stream's error callback told the UI.
  auto emitted = p.events->emitted();
  // The wait above gives up silently after 500 x 10 ms, about 5 s, so a missing event is reported
  // here, before the first element is read.
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted[0].error_code, "AUDIO_DEVICE_LOST");
}

TEST(DeviceProducer, ClosedControlChannelPausesReleasesAndEndsWithSuccess) {
  testing::LogCapture logs;
  SimProducer p(SampleFormat::F32);
  p.start();
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.play());
  // Makes sure the stream is really playing, so the later count of zero shows that a running
  // stream was released.
  EXPECT_EQ(p.mic->playing_stream_count(), 1u);
  p.control.reset();  // the recording handle went away without Stop
  EXPECT_TRUE(p.finish());
  EXPECT_EQ(p.mic->live_stream_count(), 0u);
  auto lines = producer_lines(logs);
  // Being the last line, it also shows that no pause failure was logged after it.
  EXPECT_EQ(lines.back(),
            "[HOST] Control channel closed unexpectedly for microphone 'default device', "
            "shutting down producer");
  // The frame channel closes with the stream's callbacks.
  while (p.frame_rx->try_recv()) {
  }
  // The drain stops at the first error of either kind, so the kind is checked separately: empty
  // would mean that a sender still exists.
  EXPECT_EQ(p.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
}

TEST(DeviceProducer, ATakenSlotIsLeftAloneAndALagIsLoggedWithItsCount) {
  testing::LogCapture logs;
  SimProducer p(SampleFormat::I16);
  p.start();
  ASSERT_TRUE(p.ready());
  // Another receiver holds this Play's slot while the loop waits for it, and takes its sender.
  auto [ack, answer] = make_ack_slot<ControlAnswer>();
  auto held = ack->lock_blocking();
  p.send({ControlMessage::Play{ack}});
  // Play must have been read before the flood below. Left unread, it would be the oldest message
  // in the channel and would change the skipped count.
  for (int i = 0; i < 100 && producer_lines(logs).size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(producer_lines(logs).size(), 3u);  // setting up, ready, Play received
  // With Stop, 33 messages pile up while the loop is blocked on the slot. The expected skip of 1
  // means that 32 are kept: the oldest GetStats is lost, 31 others and Stop remain.
  for (int i = 0; i < 32; ++i) {
    p.send({ControlMessage::GetStats{make_ack_slot<WriterStatsSnapshot>().first}});
  }
  p.send({ControlMessage::Stop{}});
  // Empty the slot before unlocking it. In the other order the producer could take the sender
  // first and answer the Play itself.
  held->reset();
  held.unlock();
  EXPECT_TRUE(p.finish());
  EXPECT_EQ(p.mic->playing_stream_count(), 0u);
  auto lines = producer_lines(logs);
  // Index 3 directly follows "Received Play", so a Play whose slot was taken logs no start of the
  // stream.
  EXPECT_EQ(lines[3],
            "[HOST] Control channel lagged for microphone 'default device', skipped 1 messages");
  EXPECT_EQ(lines[4], "[HOST] Received Stop command for microphone 'default device'. Shutting down.");
  // Setting up, ready, Play, lag, Stop, paused, shutdown: the surviving GetStats messages log
  // nothing.
  EXPECT_EQ(lines.size(), 7u);
}

}  // namespace
}  // namespace tavio::app::audio
