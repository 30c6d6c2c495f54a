#pragma once
// The wiring of one capture: start_capture makes its channels and shared state, starts the
// router thread (a private single-threaded run time hosting the frame router, the WAV writer
// and the visualiser) and the producer for the source, and returns the recording handle. Once
// per level tick the router hands what the producer queued to the writer (joined into one
// frame) and a thinned copy of each buffer to the visualiser, never waiting for the
// visualiser: when it cannot take a copy, the copy is lost. The writer's control messages pass
// through the router, which hands over the queued audio before each.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/capture_events.h"
#include "app/audio/record/consumers/wait_steps.h"
#include "app/audio/record/consumers/wav_file_io.h"
#include "app/audio/record/consumers/wav_writer.h"
#include "app/audio/record/control_message.h"
#include "app/audio/record/frame.h"
#include "app/audio/record/producers/producer_start.h"
#include "app/audio/record/record_error.h"
#include "app/audio/record/recording_handle.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"

namespace tavio::app::audio {

class IntegrityMonitor;

inline constexpr std::string_view kCaptureRouterTarget = "app::audio::record::core";
inline constexpr std::size_t kVisualizerChannelCapacity = 16;
inline constexpr std::size_t kVisualizerFrameSamples = 512;

// What a producer is started with. It holds no sender of the control channel, so the capture's
// control ends once its handle is gone.
struct ProducerLinks {
  CaptureSource source;
  FrameSender frames;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> integrity;
  ControlReceiver control;
  WavSpecSender writer_spec;
  WavSpecSender visualizer_spec;
  CaptureEventsPtr events;
};

// The two producer starts: a device (microphone, output loopback), which answers once its
// stream is ready, and one process's audio.
class CaptureProducers {
 public:
  virtual ~CaptureProducers() = default;
  virtual std::expected<StartedProducer, RecordError> start_device_producer(
      ProducerLinks links) = 0;
  virtual std::expected<StartedProducer, RecordError> start_process_loopback(
      ProducerLinks links, std::uint32_t process_id) = 0;
};

// Everything a capture's router thread runs with.
struct RouterInputs {
  std::string output_path;
  CaptureSource source;
  CaptureConfig config;
  FrameReceiver frames;
  ControlReceiver writer_control;
  ControlReceiver visualizer_control;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> integrity;
  WavSpecReceiver writer_spec;
  WavSpecReceiver visualizer_spec;
  CaptureEventsPtr events;
  WavFileSystemPtr files;
};

// The visualiser's copy of a frame: at most 512 samples, evenly spaced over the interleaved
// samples; empty for an empty frame.
Frame thin_for_visualizer(const Frame& frame);

// The first point at or after `when` of the one 33 ms grid every capture's collections and
// level ticks fall on (counted from the clock's epoch): the microphone's and the speaker's
// levels then reach the main loop together, which wakes once for both instead of once for
// each.
runtime::TimePoint level_grid_point_from(runtime::TimePoint when);

// Runs on the router thread's run time until the frame channel ends; the WAV writer's result.
boost::asio::awaitable<WriterResult> route_audio_frames(RouterInputs inputs);

// The router thread's body: its own run time, the router on it, then the run time's end (which
// cancels a visualiser still running). Throws when no run time can be built.
WriterResult audio_router_thread(RouterInputs inputs);

// Blocks until the producer is ready (device sources: up to its readiness deadline).
std::expected<RecordingHandle, RecordError> start_capture(
    std::string output_path, CaptureSource source, const CaptureConfig& config,
    CaptureEventsPtr events, CaptureProducers& producers,
    WavFileSystemPtr files = local_wav_file_system());

}  // namespace tavio::app::audio
