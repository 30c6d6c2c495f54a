#include "app/audio/record/consumers/capture_router.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "app/audio/record/consumers/visualizer.h"
#include "app/audio/record/integrity_monitor.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::app::audio {

Frame thin_for_visualizer(const Frame& frame) {
  if (frame.empty()) return {};
  const std::size_t step = std::max<std::size_t>(frame.size() / kVisualizerFrameSamples, 1);
  Frame thinned;
  thinned.reserve(std::min(frame.size(), kVisualizerFrameSamples));
  for (std::size_t i = 0; i < frame.size() && thinned.size() < kVisualizerFrameSamples; i += step) {
    thinned.push_back(frame[i]);
  }
  return thinned;
}

runtime::TimePoint level_grid_point_from(runtime::TimePoint when) {
  const auto since = when.time_since_epoch();
  const auto into = since % kVisualizerTickPeriod;
  if (into == runtime::Duration::zero()) return when;
  return when + (kVisualizerTickPeriod - into);
}

namespace {

constexpr std::chrono::milliseconds kFailedStartWait{2000};
// A producer stops its stream within a round trip to the sound server.
constexpr std::chrono::milliseconds kStopDrainLimit{250};

// A writer that falls behind (a slow disk, a busy machine) is waited for rather than losing the
// frame: meanwhile the frame channel fills and the producer holds its audio back, so nothing is
// lost until the producer's hold-back bound is reached. One warning per such burst.
boost::asio::awaitable<void> hand_to_writer(FrameSender& writer, Frame copy, WriterStats& stats) {
  auto offered = writer.try_send(std::move(copy));
  if (offered) co_return;
  const bool full = offered.error().error.is(runtime::ChannelError::Kind::full);
  TAVIO_DEBUG(kCaptureRouterTarget, "Router: writer channel backpressure: {}",
              full ? "Full(..)" : "Closed(..)");
  if (!full) co_return;
  stats.overruns.fetch_add(1);
  const auto since = runtime::now();
  auto sending = writer.send(std::move(offered.error().value));
  (void)co_await std::move(sending);
  TAVIO_WARN(kCaptureRouterTarget, "Router: the writer fell behind; waited {} for room",
             format_duration(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::now() - since)));
}

// Everything queued since the last collection goes to the writer as one frame (it wakes once,
// not once per buffer); the visualiser gets a thinned copy of each buffer. An empty buffer
// still counts as arrived audio for the writer's silence watch. False once the frames ended.
boost::asio::awaitable<bool> collect_queued(FrameReceiver& frames, FrameSender& visualizer,
                                            FrameSender& writer, WriterStats& stats,
                                            std::optional<Frame> first = std::nullopt) {
  std::optional<Frame> batch;
  bool open = true;
  auto take = [&](Frame& frame) {
    if (!frame.empty()) (void)visualizer.try_send(thin_for_visualizer(frame));
    if (!batch) {
      batch = std::move(frame);
    } else {
      batch->insert(batch->end(), frame.begin(), frame.end());
    }
  };
  if (first) take(*first);
  for (;;) {
    auto more = frames.try_recv();
    if (!more) {
      open = !more.error().is(runtime::ChannelError::Kind::closed);
      break;
    }
    take(*more);
  }
  if (batch) {
    auto handing = hand_to_writer(writer, std::move(*batch), stats);
    co_await std::move(handing);
  }
  co_return open;
}

// On Stop the producer stops its stream, which hands over the audio it still held back for a
// whole buffer, and then lets its frames go: the Stop waits for that end (a while at most), so
// the file keeps everything the stream captured. False once the frames ended.
boost::asio::awaitable<bool> collect_until_end(FrameReceiver& frames, FrameSender& visualizer,
                                               FrameSender& writer, WriterStats& stats) {
  const auto deadline = runtime::saturating_add(runtime::now(), kStopDrainLimit);
  for (;;) {
    auto waiting = runtime::timeout_at(deadline, frames.recv());
    auto next = co_await std::move(waiting);
    if (!next) co_return true;
    if (!*next) {
      if (next->error().is(runtime::ChannelError::Kind::closed)) co_return false;
      continue;
    }
    auto collecting = collect_queued(frames, visualizer, writer, stats, std::move(**next));
    const bool open = co_await std::move(collecting);
    if (!open) co_return false;
  }
}

}  // namespace

boost::asio::awaitable<WriterResult> route_audio_frames(RouterInputs inputs) {
  auto* runtime = runtime::Runtime::current();
  auto [writer_tx, writer_rx] = runtime::mpsc::channel<Frame>(inputs.config.channel_capacity);
  auto [visualizer_tx, visualizer_rx] = runtime::mpsc::channel<Frame>(kVisualizerChannelCapacity);
  std::optional<FrameSender> to_writer(std::move(writer_tx));
  // The writer's control messages pass through here, so a Stop reaches it only after the
  // audio queued before it.
  auto [writer_control_tx, writer_control_rx] =
      runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  std::optional<ControlSender> writer_control(std::move(writer_control_tx));

  // The router collects what the producer queued once per level tick, just before the
  // visualiser's tick on the same grid: the producer's thread never has to wake this one
  // (a hand-over per sound-server read cost several system calls on each side), and each tick
  // of the visualiser still finds the audio up to that moment.
  const runtime::TimePoint first_collection = level_grid_point_from(runtime::now());
  runtime::Interval collection(first_collection, kVisualizerTickPeriod,
                               runtime::MissedTicks::skip);
  // Audio reaches the writer up to one collection later than it arrived: its silence watch
  // waits that much longer, so only a source that stopped as long as before counts as quiet.
  CaptureConfig writer_config = inputs.config;
  writer_config.silence_timeout += kVisualizerTickPeriod;
  auto writer = runtime->spawn(run_wav_writer(
      inputs.output_path, writer_config, std::move(writer_rx), std::move(writer_control_rx),
      inputs.stats, inputs.integrity, std::move(inputs.writer_spec), inputs.files));
  auto visualizer = runtime->spawn(
      run_visualizer(inputs.events, inputs.source, std::move(visualizer_rx),
                     std::move(inputs.visualizer_control), std::move(inputs.visualizer_spec),
                     first_collection + kVisualizerTickLag));

  // Runs until the frames have ended and the writer has its Stop (or no Stop can come): a
  // writer whose producer ended early writes silence until then.
  bool frames_open = true;
  bool stop_passed = false;
  while (frames_open || (writer_control && !stop_passed)) {
    auto waiting =
        runtime::select_biased(runtime::on(inputs.writer_control).when(writer_control.has_value()),
                               runtime::on(collection).when(frames_open));
    auto outcome = co_await std::move(waiting);
    if (frames_open) {
      auto collecting = collect_queued(inputs.frames, visualizer_tx, *to_writer, *inputs.stats);
      frames_open = co_await std::move(collecting);
      if (!frames_open) to_writer.reset();
    }
    if (outcome.index() != 0) continue;
    auto& message = std::get<0>(outcome);
    if (message) {
      const bool stop = std::holds_alternative<ControlMessage::Stop>(message->value);
      if (stop && frames_open) {
        auto collecting =
            collect_until_end(inputs.frames, visualizer_tx, *to_writer, *inputs.stats);
        frames_open = co_await std::move(collecting);
        if (!frames_open) to_writer.reset();
      }
      stop_passed = stop_passed || stop;
      (void)writer_control->send(std::move(*message));
    } else if (message.error().is(runtime::ChannelError::Kind::closed)) {
      writer_control.reset();
    }
  }

  auto joined = co_await writer.join();
  // The visualiser is left to run until Stop or until this run time ends.
  (void)visualizer;
  if (!joined) {
    co_return std::unexpected(
        RecordError::task_panic("Writer task join error: " + joined.error().to_string()));
  }
  co_return std::move(*joined);
}

WriterResult audio_router_thread(RouterInputs inputs) {
  auto runtime = runtime::Runtime::create(
      runtime::Runtime::Options{.worker_threads = 1, .thread_name = "capture-router"});
  if (!runtime) throw std::runtime_error(runtime.error());
  return (*runtime)->block_on(route_audio_frames(std::move(inputs)));
}

std::expected<RecordingHandle, RecordError> start_capture(
    std::string output_path, CaptureSource source, const CaptureConfig& config,
    CaptureEventsPtr events, CaptureProducers& producers, WavFileSystemPtr files) {
  auto [frame_tx, frame_rx] = runtime::mpsc::channel<Frame>(config.channel_capacity);
  auto [control_tx, unused_control] =
      runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  { auto dropped = std::move(unused_control); }
  auto stats = std::make_shared<WriterStats>();
  auto integrity = std::make_shared<IntegrityMonitor>(config.integrity);
  auto [writer_spec_tx, writer_spec_rx] = runtime::oneshot::channel<WavSpec>();
  auto [visualizer_spec_tx, visualizer_spec_rx] = runtime::oneshot::channel<WavSpec>();

  // Shared so the thread body is copyable for std::function; only the thread uses it.
  auto inputs = std::make_shared<RouterInputs>(
      RouterInputs{output_path, source, config, std::move(frame_rx), control_tx.subscribe(),
                   control_tx.subscribe(), stats, integrity, std::move(writer_spec_rx),
                   std::move(visualizer_spec_rx), events, std::move(files)});
  auto thread = WriterThread::spawn([inputs] { return audio_router_thread(std::move(*inputs)); });
  if (!thread) {
    return std::unexpected(
        RecordError::task_panic("Failed to start the capture's writer thread: " + thread.error()));
  }

  ProducerLinks links{source,
                      std::move(frame_tx),
                      stats,
                      integrity,
                      control_tx.subscribe(),
                      std::move(writer_spec_tx),
                      std::move(visualizer_spec_tx),
                      events};
  std::expected<StartedProducer, RecordError> started =
      std::holds_alternative<CaptureSource::ProcessLoopback>(source.kind)
          ? producers.start_process_loopback(
                std::move(links), std::get<CaptureSource::ProcessLoopback>(source.kind).process_id)
          : producers.start_device_producer(std::move(links));
  if (!started) {
    // The producer took its frame sender and format senders with it, so once the control
    // channel closes too, the router and its consumers end (the writer within its silence
    // time-out): a failed start leaves nothing running. A producer still holding its sender
    // after this wait leaves the thread to end by itself.
    { auto closing = std::move(control_tx); }
    (void)thread->join_for(kFailedStartWait);
    return std::unexpected(std::move(started.error()));
  }
  return RecordingHandle(std::move(started->device_name), std::move(control_tx),
                         std::move(integrity), std::move(*thread), started->spec);
}

}  // namespace tavio::app::audio
