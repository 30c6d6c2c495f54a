#pragma once
// The producer of a capture whose source is one process (and the processes below it). Its
// start announces the fixed format (48000 Hz stereo float) to both consumers and returns at
// once; a detached producer thread then obeys the control channel: every Play that finds the
// producer idle starts a capture thread running one capture run, Pause and Stop clear the
// running flag and wait for that thread to end.
//
// A capture run whose set-up fails tells the UI with the "ERROR" event and its error code, not
// only the log: Play has been answered before the loopback client is activated.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "app/audio/record/control_message.h"
#include "app/audio/record/producers/process_loopback/process_loopback_capture.h"
#include "app/audio/record/producers/producer_start.h"

namespace tavio::app::audio {

struct ProcessLoopbackProducer {
  std::uint32_t process_id = 0;
  // The start time of the process the user chose (from the process list); checked before each
  // capture run, since ids are reused.
  std::optional<std::uint64_t> start_time;
  CaptureEventsPtr events;  // null: failures are only logged
  FrameSender frame_sender;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> integrity_monitor;
  ControlReceiver control_receiver;
  std::shared_ptr<platform::audio::ProcessLoopbackClient> client;
  std::chrono::milliseconds activation_timeout = kLoopbackActivationTimeout;

  // "Process <id>", 48000 Hz, 2 channels; fails only when the WAV writer is gone.
  static std::expected<StartedProducer, RecordError> start(ProcessLoopbackProducer producer,
                                                           WavSpecSender writer_spec,
                                                           WavSpecSender visualizer_spec);
};

// The control loop, on the producer thread's run time; every end is a success.
boost::asio::awaitable<std::expected<void, RecordError>> run_process_loopback_producer(
    ProcessLoopbackProducer producer, std::shared_ptr<std::atomic<bool>> capture_running);

}  // namespace tavio::app::audio
