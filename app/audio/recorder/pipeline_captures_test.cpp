/*
 * Drives AudioRecorder end to end over PipelineCaptures, with simulated devices, process table and
 * keep-awake in place of the platform. Each test builds a PipelineRig, starts a session through it
 * and then checks the working files, the emitted events or the recorder's state. Starts run on the
 * rig's runtime while the test thread pumps the devices, so effects that appear on a capture's own
 * thread are polled for with a bounded wait.
 */
#include "app/audio/recorder/pipeline_captures.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/audio/record/consumers/wav_test_support_for_test.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "app/audio/recorder/audio_recorder.h"
#include "platform/audio/sim/sim_host.h"
#include "platform/audio/sim/sim_process_loopback.h"
#include "platform/audio/sim/sim_sessions.h"
#include "platform/power/sim/sim_keep_awake.h"
#include "runtime/runtime.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
namespace sim = platform::audio::sim;
using Started = std::expected<std::string, audio::RecorderError>;

// The recorder over the real capture pipeline on a simulated host whose devices are pumped by
// hand, so every sample that reaches a working file is one the test let through.
struct PipelineRig {
  PipelineRig() {
    mic = host->add_input_device("Desk Mic");
    speakers = host->add_output_device("Speakers");
    host->set_default_input(mic);
    host->set_default_output(speakers);
    mic->set_source(sim::tone(440, 0.5f));
    speakers->set_source(sim::tone(1000, 0.5f));
    auto backend = std::make_shared<audio::CaptureBackend>(host, loopback, table);
    // Gets the same table as the backend above, so a process that a test adds before the start is
    // visible to both.
    auto processes = std::make_shared<audio::AudioSessionProcesses>(
        std::make_shared<sim::SimAudioSessionEnumerator>(), table,
        std::make_shared<sim::SimIconLoader>());
    recorder.emplace(dir.path(),
                     RecorderServices{std::make_shared<audio::PipelineCaptures>(backend, processes),
                                      keep_awake, audio::local_file_writes()});
  }

  // Starts the session in the background, feeding the microphone `mic_frames` while the start
  // waits before the speakers.
  Started start(std::optional<std::string> output, std::size_t mic_frames = 0, bool v2 = true) {
    // Spawned rather than blocked on, because this thread has to pump the microphone while the
    // start is still in progress.
    auto task = rt.spawn(recorder->start_session(events, "s-1", "Desk Mic", std::move(output), v2));
    // Frames pumped before the microphone's stream plays are lost, so wait for it (a loaded
    // machine can take well over the half second the start usually needs).
    if (mic_frames > 0)
      for (int i = 0; i < 1000 && mic->playing_stream_count() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    // Feeds whole blocks of 4800, so the count is rounded up: 9600 gives two pumps, 5000 would
    // too, and 0 gives none.
    for (std::size_t fed = 0; fed < mic_frames; fed += 4800) mic->pump(4800);
    auto joined = rt.block_on(task.join());
    // The outer expected tells whether the task could be joined, the inner one is the start's own
    // result. A failed join becomes a plain-text error, so tests have one type to check.
    return joined ? std::move(*joined)
                  : Started(std::unexpected(audio::RecorderError(std::string("join failed"))));
  }
  // The parameter holds `step` until block_on returns, so the closure outlives the coroutine made
  // from it.
  void run(std::function<awaitable<void>(AudioRecorder&)> step) {
    rt.block_on([&]() -> awaitable<void> { co_await step(*recorder); });
  }
  // Stops the handles directly instead of through AudioRecorder::stop, waiting for the microphone
  // before the speakers are told. Tests read the WAV files only after this has returned.
  void stop_all() {
    run([](AudioRecorder& r) -> awaitable<void> {
      if (auto mic = r.take_mic_handle()) (void)co_await mic->stop();
      if (auto speaker = r.take_speaker_handle()) (void)co_await speaker->stop();
    });
  }

  // Declared first and so destroyed last: the directory outlives the recorder and the runtime that
  // work in it.
  testing::TempDir dir;
  std::shared_ptr<sim::SimHost> host = std::make_shared<sim::SimHost>();
  std::shared_ptr<sim::SimDevice> mic, speakers;
  std::shared_ptr<sim::SimProcessLoopbackClient> loopback =
      std::make_shared<sim::SimProcessLoopbackClient>();
  std::shared_ptr<sim::SimProcessTable> table = std::make_shared<sim::SimProcessTable>();
  std::shared_ptr<audio::RecordedCaptureEvents> events =
      std::make_shared<audio::RecordedCaptureEvents>();
  std::shared_ptr<platform::power::sim::SimKeepAwake> keep_awake =
      std::make_shared<platform::power::sim::SimKeepAwake>();
  // Destroyed after the recorder but before the simulated devices above, so tasks still on it do
  // not outlast the host.
  runtime::Runtime rt{{.worker_threads = 2, .thread_name = "recorder-test"}};
  // Optional because it can be built only in the constructor's body, once the backend and the
  // processes exist.
  std::optional<AudioRecorder> recorder;
};

TEST(PipelineCaptures, WhatIsPlayedWhilePausedNeverReachesTheWorkingFiles) {
  PipelineRig rig;
  auto started = rig.start("Speakers", 9600);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*started, "Listening on Speakers and Desk Mic");
  EXPECT_TRUE(rig.events->emitted().empty());
  rig.speakers->pump(4800);
  rig.run([](AudioRecorder& r) -> awaitable<void> { EXPECT_TRUE(co_await r.pause(true)); });
  // Were these frames let through, the track would hold 14400 + 48000 = 62400 frames, well over
  // the 24000 allowed below.
  rig.mic->pump(48000);
  rig.speakers->pump(48000);
  rig.run([](AudioRecorder& r) -> awaitable<void> { EXPECT_TRUE(co_await r.resume(false)); });
  rig.mic->pump(4800);
  rig.speakers->pump(9600);
  rig.stop_all();

  auto mic = audio::read_wav(rig.recorder->mic_path());
  auto speaker = audio::read_wav(rig.recorder->speaker_path());
  ASSERT_TRUE(mic && speaker);
  // Stereo frames: 2 + 1 pumps of 4800 before and after the pause for the microphone, 1 + 2 for
  // the speakers; at most one 100 ms silence chunk each while nothing arrived.
  const auto mic_frames = mic->samples.size() / 2, speaker_frames = speaker->samples.size() / 2;
  EXPECT_GE(mic_frames, 14400u);
  EXPECT_LE(mic_frames, 14400u + 2 * 4800u);
  EXPECT_GE(speaker_frames, 14400u);
  EXPECT_LE(speaker_frames, 14400u + 2 * 4800u);
}

// Pausing shows in the number of playing streams on the device: 0 once Pause is taken, 1 again
// after Resume. Each poll gives up after 200 waits of 5 ms, about a second, and the expectation
// behind it then reports the failure.
TEST(PipelineCaptures, FirstGenerationCapturesPauseAndResumeThroughTheirSenders) {
  PipelineRig rig;
  auto started = rig.start("Speakers", 9600, false);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*started, "Listening on Speakers and Desk Mic");
  rig.run([](AudioRecorder& r) -> awaitable<void> { EXPECT_TRUE(co_await r.pause(true)); });
  // The capture takes its Pause on its own thread.
  for (int i = 0; i < 200 && rig.mic->playing_stream_count() != 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.mic->playing_stream_count(), 0u);
  rig.run([](AudioRecorder& r) -> awaitable<void> { EXPECT_TRUE(co_await r.resume(true)); });
  for (int i = 0; i < 200 && rig.mic->playing_stream_count() == 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.mic->playing_stream_count(), 1u);
  EXPECT_EQ(rig.recorder->generation(), CaptureGeneration::first);
}

TEST(PipelineCaptures, AFailedFirstGenerationSpeakerStartStopsTheMicrophone) {
  PipelineRig rig;
  auto started = rig.start("Nowhere", 0, false);
  ASSERT_FALSE(started);
  // First-generation errors are plain texts, so there is no capture error to find.
  EXPECT_EQ(started.error().record_error(), nullptr);
  EXPECT_EQ(rig.recorder->state(), RecorderStatus::stopped);
  EXPECT_EQ(rig.keep_awake->active(), 0);
  // The microphone is stopped on its own thread and may still be playing when the failed start
  // returns; the wait is capped at about two seconds.
  for (int i = 0; i < 400 && rig.mic->playing_stream_count() != 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.mic->playing_stream_count(), 0u);
}

TEST(PipelineCaptures, AFailedSpeakerStartEndsStoppedWithTheMicrophoneFileFinalisedAndOneError) {
  PipelineRig rig;
  auto started = rig.start("Nowhere", 9600);
  ASSERT_FALSE(started);
  // Unlike the first generation, the pipeline reports a RecordError, and the same text goes out in
  // the one event below.
  ASSERT_NE(started.error().record_error(), nullptr);
  const auto emitted = rig.events->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].error_code, "AUDIO_SPEAKER_RECORD_FAILED");
  EXPECT_EQ(emitted[0].message, "[SpeakersV2 Error]: " + started.error().message());
  EXPECT_EQ(rig.recorder->state(), RecorderStatus::stopped);
  EXPECT_EQ(rig.recorder->mic_handle(), nullptr);
  EXPECT_EQ(rig.keep_awake->active(), 0);
  auto mic = audio::read_wav(rig.recorder->mic_path());
  ASSERT_TRUE(mic) << "the microphone file is a finished WAV file";
  // Samples are interleaved stereo, so the 9600 frames fed make 19200 samples; silence may add
  // more.
  EXPECT_GE(mic->samples.size(), 2 * 9600u);
  // Checked without polling: the stream has to be gone by the time the failed start returns.
  EXPECT_EQ(rig.mic->playing_stream_count(), 0u);
}

TEST(PipelineCaptures, ProcessSourcesRecordTheProcessOrFailWithoutAnEvent) {
  struct Case {
    std::string output;
    bool running;
    // Text means a plain error with exactly that message; an empty string means a capture error
    // whose wording is not compared.
    std::optional<std::string> error;  // none: the start succeeds
    std::size_t events;
  };
  const std::string gone =
      "Process 4242 is not running. It may have exited since the device list was refreshed.";
  // A sign before the digits still gives process 4242, while trailing letters do not parse.
  // 4294967296 is one more than the largest unsigned 32-bit value. Both rejected forms are looked
  // up as device names, which fails with one event.
  const std::vector<Case> cases = {
      {"__PROCESS__:4242", true, std::nullopt, 0},
      {"__PROCESS__:+4242", true, std::nullopt, 0},
      {"__PROCESS__:4242", false, gone, 0},
      // Not a process id: a device name no device has.
      {"__PROCESS__:42a", true, "", 1},
      {"__PROCESS__:4294967296", true, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // A fresh rig for each case, so that events and processes of an earlier one are not counted
    // again.
    PipelineRig rig;
    if (c.running) {
      platform::audio::ProcessEntry player;
      player.pid = 4242;
      player.exe_name = "player";
      rig.table->add(player);
    }
    auto started = rig.start(c.output);
    EXPECT_EQ(rig.events->emitted().size(), c.events);
    if (!c.error) {
      ASSERT_TRUE(started) << started.error().message();
      EXPECT_EQ(*started, "Listening on " + c.output + " and Desk Mic");
      EXPECT_EQ(rig.recorder->speaker_device_name(), c.output);
      EXPECT_EQ(rig.recorder->speaker_spec(), (audio::AudioSpec{2, 48000}));
      rig.stop_all();
      continue;
    }
    ASSERT_FALSE(started);
    if (!c.error->empty()) {
      EXPECT_EQ(started.error().message(), *c.error);
    }
    // Ties the kind of error to the case: the exited process must give no capture error, the
    // unknown device names must give one.
    EXPECT_EQ(started.error().record_error() == nullptr, !c.error->empty());
    EXPECT_EQ(rig.recorder->state(), RecorderStatus::stopped);
    EXPECT_EQ(rig.mic->playing_stream_count(), 0u);
  }
}

}  // namespace
}  // namespace tavio::app
