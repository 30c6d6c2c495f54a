/*
 * Turns control messages into capture threads for one process. start() sends the WAV format and
 * launches a detached producer thread, which builds a run time and runs the control loop on it;
 * the loop hands Play, Pause and Stop to ControlLoop, which holds at most one capture thread. Loop
 * and capture thread share a running flag: the loop sets it to start a run and clears it to end
 * one, and the capture thread clears it after its run. A second flag, finished, tells play() that
 * the old thread is done with the first.
 */
#include "app/audio/record/producers/process_loopback/process_loopback_producer.h"

#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "app/audio/record/producers/process_loopback/process_loopback_log.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::audio {

namespace {

// One capture thread and whether it has finished its run (the flag is set last).
struct CaptureThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;

  void join() {
    if (thread.joinable()) thread.join();
  }
  // Released without waiting: it ends on its own once it sees the cleared flag.
  void release() {
    if (thread.joinable()) thread.detach();
  }
};

void process_loopback_capture_thread(LoopbackCaptureContext context,
                                     std::shared_ptr<std::atomic<bool>> finished) {
  // Both are copied out first because the context is moved into the capture run, and they are
  // needed after it returns.
  const std::shared_ptr<std::atomic<bool>> capture_running = context.capture_running;
  const CaptureEventsPtr events = context.events;
  auto result = process_loopback_capture(std::move(context));
  // Cleared before the failure is reported, so a Play sent in reply to the error event already
  // finds the producer idle. It also comes before finished: once play() reads finished as true,
  // this thread will not write the running flag again.
  capture_running->store(false);
  if (!result) {
    TAVIO_ERROR(kProcessLoopbackTarget, "[Process Loopback] Capture failed: {}",
                result.error().message());
    if (events) events->emit_error(result.error().message(), std::string(result.error().code()));
  }
  finished->store(true);
}

// Answers once, with success or the failure; a slot found empty was answered elsewhere.
boost::asio::awaitable<void> answer(const ControlAck& ack, ControlAnswer reply) {
  auto slot = co_await ack->lock();
  if (!slot->has_value()) co_return;
  auto sender = std::move(**slot);
  slot->reset();
  (void)sender.send(std::move(reply));
}

class ControlLoop {
 public:
  ControlLoop(ProcessLoopbackProducer& producer, std::shared_ptr<std::atomic<bool>> running)
      : producer_(producer), running_(std::move(running)) {}

  ~ControlLoop() {
    // After Pause or Stop there is nothing left here; after closed() the thread may still run, and
    // destroying a joinable std::thread would terminate the program.
    if (capture_) capture_->release();
  }

  ControlAnswer play() {
    TAVIO_INFO(kProcessLoopbackTarget, "[Process Loopback] Received Play for process {}",
               producer_.process_id);
    // The exchange sets the flag and tells in one step whether a run was on: a second Play during
    // a run gets true and returns success below without a new thread.
    const bool was_running = running_->exchange(true);
    // A run that has ended on its own but whose thread had not yet cleared the flag when this
    // Play set it counts as idle.
    const bool ended = capture_ && capture_->finished->load();
    if (was_running && !ended) return {};
    // The ended thread may have cleared the flag after the exchange set it, so it is set again;
    // otherwise the new run would start with its flag already false.
    if (was_running) running_->store(true);
    if (capture_) {
      // The old handle is let go first, since assigning over a joinable std::thread terminates the
      // program.
      capture_->release();
      capture_.reset();
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    LoopbackCaptureContext context{producer_.process_id,
                                   producer_.start_time,
                                   producer_.client,
                                   running_,
                                   producer_.frame_sender,
                                   producer_.stats,
                                   producer_.integrity_monitor,
                                   producer_.events,
                                   channel_closed_reported_,
                                   producer_.activation_timeout};
    try {
      capture_ = CaptureThread{
          std::thread(process_loopback_capture_thread, std::move(context), finished), finished};
    } catch (const std::system_error& error) {
      // Without this the next Play would see true with no capture_, take it for a live run and
      // report success while nothing captures.
      running_->store(false);
      return std::unexpected(RecordError::internal_communication_error(
          fmt::format("Could not start the process loopback capture thread: {}", error.what())));
    }
    return {};
  }

  void pause() {
    TAVIO_DEBUG(kProcessLoopbackTarget, "[Process Loopback] Received Pause for process {}",
                producer_.process_id);
    // The join blocks the loop, so the acknowledgement sent after pause() means the run is over;
    // an activation still pending holds that answer back until it completes or times out.
    end_capture();
  }

  void stop() {
    TAVIO_INFO(kProcessLoopbackTarget, "[Process Loopback] Received Stop for process {}",
               producer_.process_id);
    end_capture();
  }

  void closed() {
    TAVIO_WARN(kProcessLoopbackTarget, "[Process Loopback] Control channel closed");
    running_->store(false);
  }

 private:
  void end_capture() {
    running_->store(false);
    if (!capture_) return;
    capture_->join();
    capture_.reset();
  }

  // Refers to the coroutine's own parameter, so the loop object must not outlive
  // run_process_loopback_producer.
  ProcessLoopbackProducer& producer_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<std::atomic<bool>> channel_closed_reported_ =
      std::make_shared<std::atomic<bool>>(false);
  std::optional<CaptureThread> capture_;
};

void process_loopback_producer_thread(ProcessLoopbackProducer producer,
                                      std::shared_ptr<std::atomic<bool>> capture_running) {
  auto runtime = runtime::Runtime::create({.worker_threads = 1, .thread_name = "loopback"});
  if (!runtime) {
    TAVIO_ERROR(kProcessLoopbackTarget,
                "[Process Loopback] Failed to build the producer thread's run time: {}",
                runtime.error());
    return;
  }
  auto task = (*runtime)->spawn(run_process_loopback_producer(std::move(producer),
                                                              std::move(capture_running)));
  // Two results are nested: the outer error is the task itself failing, the inner one is what the
  // control loop returned. Both are just logged here, since start() does not wait for this thread.
  auto ended = (*runtime)->block_on(task.join());
  if (!ended) {
    TAVIO_ERROR(kProcessLoopbackTarget, "Process loopback producer failed: {}",
                ended.error().to_string());
  } else if (!*ended) {
    TAVIO_ERROR(kProcessLoopbackTarget, "Process loopback producer failed: {}",
                ended->error().message());
  }
}

}  // namespace

boost::asio::awaitable<std::expected<void, RecordError>> run_process_loopback_producer(
    ProcessLoopbackProducer producer, std::shared_ptr<std::atomic<bool>> capture_running) {
  ControlLoop loop(producer, std::move(capture_running));
  for (;;) {
    auto received = co_await receive_control_message(producer.control_receiver);
    if (!received) {
      if (received.error().is(runtime::ChannelError::Kind::lagged)) {
        TAVIO_WARN(kProcessLoopbackTarget,
                   "[Process Loopback] Control channel lagged, skipped {} messages",
                   received.error().missed());
        continue;
      }
      loop.closed();
      break;
    }
    auto& message = received->value;
    if (auto* play = std::get_if<ControlMessage::Play>(&message)) {
      ControlAnswer reply = loop.play();
      co_await answer(play->ack, std::move(reply));
    } else if (auto* pause = std::get_if<ControlMessage::Pause>(&message)) {
      loop.pause();
      co_await answer(pause->ack, ControlAnswer{});
    } else if (std::holds_alternative<ControlMessage::Stop>(message)) {
      // Stop gets no answer through an acknowledgement; the run has been joined by the time the
      // loop is left.
      loop.stop();
      break;
    }
    // Statistics and integrity messages are the writer's.
  }
  co_return std::expected<void, RecordError>{};
}

std::expected<StartedProducer, RecordError> ProcessLoopbackProducer::start(
    ProcessLoopbackProducer producer, WavSpecSender writer_spec, WavSpecSender visualizer_spec) {
  using platform::audio::kLoopbackChannels;
  using platform::audio::kLoopbackSampleRate;
  TAVIO_INFO(kProcessLoopbackTarget, "[Process Loopback] Starting producer for process_id: {}",
             producer.process_id);
  TAVIO_INFO(kProcessLoopbackTarget, "[Process Loopback] Using format: {}Hz, {} channels (hardcoded)",
             kLoopbackSampleRate, kLoopbackChannels);
  const WavSpec spec{kLoopbackChannels, kLoopbackSampleRate, 32, WavSampleFormat::Float};
  // The writer comes first and must accept the format: on failure nothing has been sent to the
  // visualiser and no thread exists. A visualiser that is gone is ignored.
  if (!writer_spec.send(spec)) {
    return std::unexpected(
        RecordError::internal_communication_error("Consumer task died before receiving WavSpec."));
  }
  (void)visualizer_spec.send(spec);
  StartedProducer started{fmt::format("Process {}", producer.process_id),
                          {kLoopbackChannels, kLoopbackSampleRate}};
  auto capture_running = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread(process_loopback_producer_thread, std::move(producer), std::move(capture_running))
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(RecordError::internal_communication_error(
        fmt::format("Could not start the process loopback producer thread: {}", error.what())));
  }
  return started;
}

}  // namespace tavio::app::audio
