/*
 * Drains captured audio into a WAV file. run() waits for the format, opens the file, then handles
 * control messages, frames and quiet spells until something ends the capture, and finish() writes
 * what is left. Audio collects in batch_, and write_wav_batch moves it, together with the file
 * itself, into a blocking job and puts the file back into the slot afterwards. While a silence gap
 * is open, audio collects in held_ instead and is written behind the gap's fill, which keeps the
 * track in order. An empty slot means that a timed-out or panicked write kept the file.
 */
#include "app/audio/record/consumers/wav_writer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <utility>

#include "app/audio/record/consumers/silence_gap.h"
#include "app/audio/record/consumers/wav_writer_log.h"
#include "app/audio/record/integrity_monitor.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::audio {

namespace {

// Counts the first try, so there are at most three waits between attempts: 100, 200 and 300 ms.
constexpr int kWriteAttempts = 4;
// The oldest entries go in blocks, not one per write: at 1001 entries 100 are dropped and 901
// stay.
constexpr std::size_t kLatencyHistoryMax = 1000;
constexpr std::size_t kLatencyHistoryTrim = 100;
constexpr char kWriteTimeoutText[] = "Write timed out while flushing to disk";

using SampleBlock = std::shared_ptr<const std::vector<float>>;

// What a blocking write hands back: the file it borrowed and how the write went.
struct WriteJobResult {
  // Comes back after a failed write too, since a retry needs it.
  std::unique_ptr<WavFile> file;
  std::expected<void, std::string> outcome;
};

void note_latency(WriterStats& stats, std::uint64_t latency_us) {
  auto history = stats.latency_history_us.try_lock();
  if (!history) return;  // a contended sample is skipped, never waited for
  (*history)->push_back(latency_us);
  if ((*history)->size() > kLatencyHistoryMax) {
    (*history)->erase((*history)->begin(), (*history)->begin() + kLatencyHistoryTrim);
  }
}

}  // namespace

// Twice the batch size, at least 4096, rounded up to a power of two and never above
// max_buffer_size. A batch size of 3000 with a maximum of 100000 gives 6000, then 8192; with a
// maximum of 5000 the result is 5000.
std::uint64_t wav_batch_capacity(const CaptureConfig& config) {
  const std::uint64_t wanted =
      std::max<std::uint64_t>(4096, std::min(config.max_buffer_size, 2 * config.batch_size));
  return std::min(config.max_buffer_size, std::bit_ceil(wanted));
}

// Takes the samples out of batch and leaves it empty with its old capacity reserved, whatever the
// outcome: samples of a failed write are not handed back. Only an error reported by the write
// itself is retried; a timeout, a panic, a missing file or the size limit returns at once.
boost::asio::awaitable<std::expected<void, RecordError>> write_wav_batch(
    const WriterSlot& slot, std::vector<float>& batch, WriterStats& stats,
    const CaptureConfig& config) {
  // Read before the move, which takes the buffer away from batch.
  const std::size_t capacity = batch.capacity();
  // Shared ownership lets a job that outlives its timeout go on reading the samples, and lets each
  // retry reuse them without a copy.
  SampleBlock block = std::make_shared<const std::vector<float>>(std::move(batch));
  batch = std::vector<float>();
  batch.reserve(capacity);

  auto* runtime = runtime::Runtime::current();
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    // Taken anew for each attempt, so the latency includes waiting for the lock but not earlier
    // attempts or their pauses.
    const auto started = runtime::now();
    auto guard = co_await slot->lock();
    if (!*guard) co_return std::unexpected(RecordError::writer_unavailable());
    // What the size fields can still describe goes in; the rest ends the capture.
    const std::uint64_t room = (*guard)->room_samples();
    // With 10 samples and room for 4, the first 4 are written and the other 6 dropped, and the
    // caller still gets the size limit error.
    const bool overflows = block->size() > room;
    if (overflows && room == 0) {
      co_return std::unexpected(RecordError::wav_file_error(std::string(kWavSizeLimitText)));
    }
    // Copies only when the block has to be cut; otherwise the job shares it.
    SampleBlock piece =
        overflows ? std::make_shared<const std::vector<float>>(block->begin(), block->begin() + room)
                  : block;
    // Moving the file out leaves the slot empty while the job runs. If this coroutine returns
    // before putting it back, later calls find no file and report writer_unavailable.
    auto job = [file = std::move(*guard), piece]() mutable {
      auto outcome = file->write_f32(*piece);
      return WriteJobResult{std::move(file), std::move(outcome)};
    };
    auto writing = runtime->spawn_blocking(std::move(job));
    auto timed = co_await runtime::timeout(config.write_timeout, std::move(writing));
    if (!timed) {
      // The job keeps the file; it is closed when the job finally ends.
      stats.write_errors.fetch_add(1);
      co_return std::unexpected(RecordError::write_timeout(kWriteTimeoutText));
    }
    // A job that panicked returns no result, so the file is lost here as well.
    if (!*timed) {
      stats.write_errors.fetch_add(1);
      co_return std::unexpected(
          RecordError::task_panic("Write task panicked: " + timed->error().to_string()));
    }
    // The outer layer is the timeout and the inner one the job's own failure; both are ruled out
    // by now. The file goes back into the slot before the outcome is examined, so the next attempt
    // can find it.
    WriteJobResult result = std::move(**timed);
    *guard = std::move(result.file);
    if (result.outcome) {
      // Counts what was written, not the samples cut off by the size limit.
      stats.samples_written.fetch_add(piece->size());
      const auto latency =
          std::chrono::duration_cast<std::chrono::microseconds>(runtime::now() - started);
      note_latency(stats, static_cast<std::uint64_t>(latency.count()));
      if (overflows) {
        co_return std::unexpected(RecordError::wav_file_error(std::string(kWavSizeLimitText)));
      }
      co_return std::expected<void, RecordError>{};
    }
    stats.write_errors.fetch_add(1);
    // The last attempt returns the error directly, without a pause that nothing would follow.
    if (attempt == kWriteAttempts - 1) {
      co_return std::unexpected(RecordError::wav_file_error(std::move(result.outcome.error())));
    }
    log_write_retry(static_cast<std::uint32_t>(attempt + 1), result.outcome.error());
    // Frees the slot during the pause; the next attempt locks it again and checks anew for the
    // file and its room.
    guard.unlock();
    co_await runtime::sleep(std::chrono::milliseconds(100 * (attempt + 1)));
  }
  co_return std::unexpected(RecordError::writer_unavailable());
}

namespace {

class WavWriterTask {
 public:
  WavWriterTask(std::string output_path, CaptureConfig config, FrameReceiver frames,
                ControlReceiver control, std::shared_ptr<WriterStats> stats,
                std::shared_ptr<IntegrityMonitor> integrity, WavSpecReceiver spec,
                WavFileSystemPtr files)
      : output_path_(std::move(output_path)),
        config_(std::move(config)),
        frames_(std::move(frames)),
        control_(std::move(control)),
        stats_(std::move(stats)),
        integrity_(std::move(integrity)),
        spec_(std::move(spec)),
        files_(std::move(files)) {}

  boost::asio::awaitable<WriterResult> run() {
    // Waiting for the format.
    std::optional<WavSpec> format;
    while (!format) {
      auto waiting = wait_for_wav_format(control_, spec_);
      SpecWaitOutcome outcome = co_await std::move(waiting);
      if (auto* spec = std::get_if<SpecOutcome>(&outcome)) {
        // The format will not come, so the capture ends before any file is created.
        if (!spec->spec) {
          co_return std::unexpected(
              RecordError::internal_communication_error("Producer failed to send WavSpec."));
        }
        format = spec->spec;
        break;
      }
      auto& message = std::get<ControlOutcome>(outcome).message;
      // No file exists yet. The result is a snapshot of the statistics, unless an integrity
      // failure was noted earlier.
      if (std::holds_alternative<ControlMessage::Stop>(message.value)) {
        log_stop_before_spec();
        co_return co_await outcome_without_failure();
      }
      if (auto* failure = std::get_if<ControlMessage::IntegrityFailure>(&message.value)) {
        // Kept even without auto_terminate: the capture then goes on, but its final result is this
        // failure.
        failure_reason_ = failure->reason;
        if (config_.integrity.auto_terminate) {
          log_integrity_stop_before_spec(failure->reason);
          co_return std::unexpected(RecordError::integrity_failure(failure->reason));
        }
      }
    }

    // Opening the file.
    log_spec_received(*format);
    auto created = WavFile::create(output_path_, *format, *files_);
    if (!created) co_return std::unexpected(RecordError::wav_file_error(created.error()));
    slot_ = std::make_shared<runtime::AsyncMutex<std::unique_ptr<WavFile>>>(std::move(*created));
    capacity_ = wav_batch_capacity(config_);
    batch_.reserve(capacity_);
    format_ = *format;
    // A tenth of a second in samples: 48000 Hz stereo gives 2 * 4800 = 9600. Dividing before
    // multiplying keeps it a whole number of frames, as with 11025 Hz, where 1102 frames are used.
    silence_chunk_ = static_cast<std::uint64_t>(format->channels) * (format->sample_rate / 10);
    last_audio_at_ = runtime::now();
    log_writing_started(output_path_, capacity_);

    // Main loop.
    for (;;) {
      auto waiting = wait_for_writer_input(control_, frames_, config_.silence_timeout);
      WriterWaitOutcome outcome = co_await std::move(waiting);
      Step step = Step::go_on;
      if (auto* frame = std::get_if<FrameOutcome>(&outcome)) {
        step = co_await take_frame(std::move(frame->frame));
      } else if (auto* control = std::get_if<ControlOutcome>(&outcome)) {
        step = on_control(control->message);
      } else {
        step = co_await on_quiet();
      }
      // Leaves without finish(): buffered audio is not flushed, and a file still in the slot gets
      // its sizes from WavFile's destructor.
      if (step == Step::abort) co_return std::unexpected(std::move(*abort_error_));
      if (step == Step::finish) break;
    }
    co_return co_await finish();
  }

 private:
  // Whoever returns abort must set abort_error_ first, because run() dereferences it. finish still
  // flushes and finalises.
  enum class Step { go_on, finish, abort };

  boost::asio::awaitable<Step> take_frame(Frame frame) {
    take_audio(frame);
    if (gap_) {
      // No value means that the gap is not settled and the audio keeps waiting in held_. A fill of
      // zero is a value and closes the gap.
      const auto fill = gap_->settled_fill(runtime::now());
      if (!fill) co_return Step::go_on;
      co_return co_await close_gap(*fill);
    }
    // Writes as soon as either limit is reached. With a batch size of 4096 and frames of 1024
    // samples, the fourth frame triggers the write.
    if (batch_.size() < config_.batch_size && batch_.size() < config_.max_buffer_size) {
      co_return Step::go_on;
    }
    co_return co_await write_out(batch_);
  }

  // Audio behind an unsettled gap waits apart from the batch until the gap's fill is known.
  void take_audio(const Frame& frame) {
    last_audio_at_ = runtime::now();
    heard_audio_ = true;
    timeline_.note_audio(last_audio_at_, frames_of(frame.size()));
    if (!gap_) {
      append(frame);
      return;
    }
    held_.insert(held_.end(), frame.begin(), frame.end());
    gap_->note_audio(last_audio_at_, frame.size());
    stats_->note_buffer_samples(held_.size());
  }

  // Turns a count over all channels into frames: 960 stereo samples are 480. The lower bound of 1
  // avoids dividing by zero.
  std::uint64_t frames_of(std::uint64_t samples) const {
    return samples / std::max<std::uint32_t>(format_.channels, 1);
  }

  // The fill goes where the quiet began, in front of the audio that came after it.
  boost::asio::awaitable<Step> close_gap(std::uint64_t fill) {
    // Cleared first, so audio arriving after this write goes to batch_ again. Nothing older can be
    // waiting there, since a gap opens only when batch_ is empty.
    gap_.reset();
    if (fill > 0) {
      log_silence_inserted(config_.silence_timeout, fill);
      held_.insert(held_.begin(), fill, 0.0f);
      timeline_.note_fill(frames_of(fill));
    } else {
      log_late_audio_covered_quiet(held_.size());
    }
    co_return co_await write_out(held_);
  }

  // An ordinary failure loses its batch but lets the capture go on until write_errors passes the
  // limit. Failed attempts count one by one, so a batch that fails all four adds 4; with a maximum
  // of 5, a second such batch aborts.
  boost::asio::awaitable<Step> write_out(std::vector<float>& samples) {
    auto writing = write_wav_batch(slot_, samples, *stats_, config_);
    auto written = co_await std::move(writing);
    if (written) co_return Step::go_on;
    if (reached_size_limit(written.error())) {
      log_size_limit_reached(output_path_);
      // Keeps finish() from writing more, and becomes its result unless a graver failure was
      // noted.
      full_ = written.error();
      co_return Step::finish;
    }
    note_lost_writer(written.error());
    log_batch_failed(output_path_, written.error());
    const std::uint64_t errors = stats_->write_errors.load();
    if (errors > config_.max_write_errors) {
      abort_error_ = RecordError::too_many_write_errors(errors, config_.max_write_errors);
      co_return Step::abort;
    }
    co_return Step::go_on;
  }

  void append(const Frame& frame) {
    // A changed capacity shows that the insert outgrew the reserved buffer.
    const std::size_t before = batch_.capacity();
    batch_.insert(batch_.end(), frame.begin(), frame.end());
    if (batch_.capacity() != before) {
      ++reallocations_;
      log_buffer_reallocated(reallocations_, batch_.capacity());
    }
    stats_->note_buffer_samples(batch_.size());
  }

  Step on_control(const ControlMessage& message) {
    if (std::holds_alternative<ControlMessage::Stop>(message.value)) {
      log_stop_received();
      return Step::finish;
    }
    if (auto* failure = std::get_if<ControlMessage::IntegrityFailure>(&message.value)) {
      // A later failure replaces the reason of an earlier one.
      failure_reason_ = failure->reason;
      if (config_.integrity.auto_terminate) {
        log_integrity_stop(failure->reason);
        return Step::finish;
      }
    }
    return Step::go_on;
  }

  // Nothing arrived for the silence time-out: a gap of at most one silence chunk opens behind an
  // empty buffer, unless no Stop can ever come and no frame either (every sender of both channels
  // gone). A gap already open stays one gap; one whose audio came back and went quiet again is
  // settled on what came, and a new one opens.
  boost::asio::awaitable<Step> on_quiet() {
    // Looks at both channels once more without waiting, control first, so a Stop that came in at
    // the last moment wins over a frame.
    auto message = control_.try_recv();
    if (message) co_return on_control(*message);
    const bool control_closed = message.error().is(runtime::ChannelError::Kind::closed);
    auto frame = frames_.try_recv();
    if (frame) co_return co_await take_frame(std::move(*frame));
    // One open channel is enough to go on: it can still bring audio or a Stop.
    if (control_closed && frame.error().is(runtime::ChannelError::Kind::closed)) {
      log_channels_closed();
      co_return Step::finish;
    }
    if (gap_) {
      // Still quiet since the gap opened, so its length is not known yet.
      if (!gap_->audio_came_back()) co_return Step::go_on;
      const Step step = co_await close_gap(gap_->fill_now(runtime::now()));
      if (step != Step::go_on) co_return step;
    }
    // These samples are older than the gap and must reach the file before its fill, so no gap
    // opens while they wait.
    if (!batch_.empty()) co_return Step::go_on;
    // The chunk stays in batch_, so the next quiet spell stops at the check above and at most one
    // chunk is put in before the first audio.
    if (!heard_audio_) {
      // A stream that has not started yet: nothing before it can be late, and holding its first
      // audio back would only keep the file empty longer.
      log_silence_inserted(config_.silence_timeout, silence_chunk_);
      append(silent_frame(silence_chunk_));
      co_return Step::go_on;
    }
    // Measured from the arrival of the last audio, not from now, because the quiet began there.
    gap_.emplace(last_audio_at_, format_.channels, format_.sample_rate, silence_chunk_,
                 config_.silence_timeout, timeline_.surplus(last_audio_at_, format_.sample_rate));
    co_return Step::go_on;
  }

  boost::asio::awaitable<WriterResult> finish() {
    log_buffer_usage(reallocations_);
    log_processing_remaining();
    // Takes what is already queued without waiting for more. Frames are only buffered here, so the
    // buffers may grow past the batch size and are written in one go below.
    for (auto frame = frames_.try_recv(); frame && !full_; frame = frames_.try_recv()) {
      take_audio(*frame);
    }
    // Nothing later can settle the gap, so its fill is fixed now. held_ is written before batch_,
    // with the fill in front.
    if (gap_) {
      const std::uint64_t fill = gap_->fill_now(runtime::now());
      gap_.reset();
      if (fill > 0) log_silence_inserted(config_.silence_timeout, fill);
      held_.insert(held_.begin(), fill, 0.0f);
      co_await write_last(held_);
    }
    co_await write_last(batch_);
    auto guard = co_await slot_->lock();
    // Empty when an earlier write kept the file; there is nothing to finalise then, and
    // lost_writer_ supplies the result.
    if (*guard) {
      auto job = [file = std::move(*guard)]() mutable { return file->finalize(); };
      auto* runtime = runtime::Runtime::current();
      auto finalizing = runtime->spawn_blocking(std::move(job));
      auto finalized = co_await std::move(finalizing);
      if (!finalized) {
        co_return std::unexpected(RecordError::task_join_error(finalized.error().to_string()));
      }
      // The check before this one covers a job that did not complete, this one an error from
      // finalize itself. Either comes ahead of the outcomes below.
      if (!*finalized) co_return std::unexpected(RecordError::wav_file_error(finalized->error()));
      log_finalized();
    }
    guard.unlock();
    // The lost file comes before the size limit, and failure_or puts a noted integrity failure
    // before both.
    if (lost_writer_) co_return failure_or(std::move(*lost_writer_));
    if (full_) co_return failure_or(std::move(*full_));
    co_return co_await outcome_without_failure();
  }

  // Does nothing once the file is full. Other errors are logged and do not stop finish() from
  // finalising the file.
  boost::asio::awaitable<void> write_last(std::vector<float>& samples) {
    if (samples.empty() || full_) co_return;
    auto writing = write_wav_batch(slot_, samples, *stats_, config_);
    auto written = co_await std::move(writing);
    if (!written && reached_size_limit(written.error())) {
      log_size_limit_reached(output_path_);
      full_ = written.error();
    } else if (!written) {
      note_lost_writer(written.error());
      log_final_flush_failed(written.error());
    }
  }

  // A write that timed out or panicked took the file with it: nothing more reaches the disk,
  // and the capture must not end as a success.
  void note_lost_writer(const RecordError& error) {
    // The first loss is the cause; later errors merely follow from the missing file.
    if (lost_writer_) return;
    if (error.kind() == RecordError::Kind::WriteTimeout ||
        error.kind() == RecordError::Kind::TaskPanic) {
      lost_writer_ = error;
    }
  }

  // Other file errors share this kind, so the text is what tells them apart. It has to stay the
  // same constant where the error is created.
  static bool reached_size_limit(const RecordError& error) {
    return error.kind() == RecordError::Kind::WavFileError && error.detail() == kWavSizeLimitText;
  }

  WriterResult failure_or(RecordError error) const {
    if (failure_reason_) return std::unexpected(RecordError::integrity_failure(*failure_reason_));
    return std::unexpected(std::move(error));
  }

  boost::asio::awaitable<WriterResult> outcome_without_failure() {
    if (failure_reason_) {
      co_return std::unexpected(RecordError::integrity_failure(*failure_reason_));
    }
    auto snapshot = co_await stats_->snapshot(*integrity_);
    co_return snapshot;
  }

  std::string output_path_;
  CaptureConfig config_;
  FrameReceiver frames_;
  ControlReceiver control_;
  std::shared_ptr<WriterStats> stats_;
  std::shared_ptr<IntegrityMonitor> integrity_;
  WavSpecReceiver spec_;
  WavFileSystemPtr files_;

  // Set once the file is created; finish() relies on it and is reached only after that.
  WriterSlot slot_;
  std::vector<float> batch_;
  std::uint64_t capacity_ = 0;
  WavSpec format_{};
  runtime::TimePoint last_audio_at_{};
  bool heard_audio_ = false;
  // A quiet whose fill is not settled yet, and the audio that came after it.
  std::optional<SilenceGap> gap_;
  // Filled only while gap_ is open, and handed over to a write when the gap closes.
  std::vector<float> held_;
  // Told of arriving audio and of fills; its surplus goes into each new gap.
  TrackTimeline timeline_;
  std::uint64_t silence_chunk_ = 0;
  std::uint32_t reallocations_ = 0;
  std::optional<std::string> failure_reason_;
  // Set by a timeout or panic, read at the end of finish().
  std::optional<RecordError> lost_writer_;
  // The file can take no more samples: the capture ends with this error, the file finalised.
  std::optional<RecordError> full_;
  std::optional<RecordError> abort_error_;
};

}  // namespace

boost::asio::awaitable<WriterResult> run_wav_writer(std::string output_path, CaptureConfig config,
                                                    FrameReceiver frames, ControlReceiver control,
                                                    std::shared_ptr<WriterStats> stats,
                                                    std::shared_ptr<IntegrityMonitor> integrity,
                                                    WavSpecReceiver spec, WavFileSystemPtr files) {
  // Lives in this coroutine's frame, so the members that run() and its helpers use stay valid
  // across their suspensions.
  WavWriterTask task(std::move(output_path), std::move(config), std::move(frames),
                     std::move(control), std::move(stats), std::move(integrity), std::move(spec),
                     std::move(files));
  co_return co_await task.run();
}

}  // namespace tavio::app::audio
