#include "platform/audio/pulse/pulse_stream.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"

namespace tavio::platform::audio::pulse {

namespace {

constexpr pa_usec_t kDefaultFragment = 10'000;  // 10 ms, what shared-mode devices typically use
// A record stream is handed its audio every 30 ms and passes it on in 10 ms buffers, so its
// consumers see what they would at 10 ms while every hand-over, which wakes this loop and the
// capture's threads, comes a third as often; 30 ms still brings every 33 ms level tick fresh
// audio.
constexpr pa_usec_t kDefaultRecordFragment = 30'000;

AudioError build_failure(int error) {
  switch (error) {
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
      return AudioError::device_not_available();
    case PA_ERR_NOTSUPPORTED:
      return AudioError::stream_config_not_supported();
    default:
      return AudioError::backend(pa_strerror(error));
  }
}

}  // namespace

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I24: return PA_SAMPLE_S24_32NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

std::optional<SampleFormat> sample_format_from_pulse(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

std::expected<std::unique_ptr<Stream>, AudioError> PulseStream::open_record(
    SharedPulseLoop& loops, const std::string& source, const StreamConfig& config,
    SampleFormat format, InputDataCallback data_callback, StreamErrorCallback error_callback) {
  auto loop = loops.acquire();
  if (!loop) return std::unexpected(AudioError::backend(loop.error()));
  auto stream = open(std::move(*loop), true, source, config, format, std::move(data_callback),
                     nullptr, std::move(error_callback));
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<Stream>(std::move(*stream));
}

std::expected<std::unique_ptr<Stream>, AudioError> PulseStream::open_playback(
    const std::string& sink, const StreamConfig& config, SampleFormat format,
    OutputDataCallback data_callback, StreamErrorCallback error_callback) {
  auto loop = PulseLoop::connect("Tavio playback");
  if (!loop) return std::unexpected(AudioError::backend(loop.error()));
  auto stream = open(std::move(*loop), false, sink, config, format, nullptr,
                     std::move(data_callback), std::move(error_callback));
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<Stream>(std::move(*stream));
}

std::expected<std::unique_ptr<PulseStream>, AudioError> PulseStream::open(
    std::shared_ptr<PulseLoop> loop, bool record, const std::string& device,
    const StreamConfig& config, SampleFormat format, InputDataCallback input_callback,
    OutputDataCallback output_callback, StreamErrorCallback error_callback) {
  const auto pa_format = pulse_format(format);
  if (!pa_format) return std::unexpected(AudioError::stream_config_not_supported());
  const pa_sample_spec spec{*pa_format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX) {
    return std::unexpected(AudioError::invalid_argument());
  }
  if (!pa_sample_spec_valid(&spec)) {
    return std::unexpected(AudioError::stream_config_not_supported());
  }

  std::unique_ptr<PulseStream> self(
      new PulseStream(format, config.channels, config.sample_rate));
  self->loop_ = std::move(loop);
  self->input_callback_ = std::move(input_callback);
  self->output_callback_ = std::move(output_callback);
  self->error_callback_ = std::move(error_callback);

  PulseLoop::Lock lock(*self->loop_);
  self->stream_ = pa_stream_new(self->loop_->context(), record ? "capture" : "playback", &spec,
                                nullptr);
  if (!self->stream_) return std::unexpected(AudioError::backend(self->loop_->last_error()));
  pa_stream_set_state_callback(self->stream_, &PulseStream::on_state, self.get());
  if (record) {
    pa_stream_set_read_callback(self->stream_, &PulseStream::on_read, self.get());
  } else {
    pa_stream_set_write_callback(self->stream_, &PulseStream::on_write, self.get());
  }

  const std::size_t frame_bytes = pa_frame_size(&spec);
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
  const std::uint32_t fragment =
      config.buffer_size.fixed_frames
          ? static_cast<std::uint32_t>(*config.buffer_size.fixed_frames * frame_bytes)
          : static_cast<std::uint32_t>(pa_usec_to_bytes(kDefaultFragment, &spec));
  if (record) {
    // maxlength stays the server's maximum (seconds of audio), so a burst the server delivers
    // at once, or a late read of ours, finds room on both sides; what still overflows comes
    // back as a hole, counted in read_available().
    attr.fragsize = config.buffer_size.fixed_frames
                        ? fragment
                        : static_cast<std::uint32_t>(
                              pa_usec_to_bytes(kDefaultRecordFragment, &spec));
    self->slice_bytes_ = std::max<std::size_t>(fragment / frame_bytes, 1) * frame_bytes;
    // A fixed buffer size is kept as asked: every read in one piece.
    self->slice_limit_bytes_ =
        config.buffer_size.fixed_frames ? 0 : attr.fragsize + self->slice_bytes_;
  } else {
    attr.tlength = fragment * 4;
    attr.minreq = fragment;
  }
  // Built stopped; never moved to another device, so a removed device ends the stream
  // instead of silently capturing something else.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  const int rc = record ? pa_stream_connect_record(self->stream_, device.c_str(), &attr, flags)
                        : pa_stream_connect_playback(self->stream_, device.c_str(), &attr, flags,
                                                     nullptr, nullptr);
  if (rc < 0) return std::unexpected(build_failure(pa_context_errno(self->loop_->context())));
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(self->stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      return std::unexpected(build_failure(pa_context_errno(self->loop_->context())));
    }
    self->loop_->wait();
  }
  self->ready_ = true;
  return self;
}

PulseStream::~PulseStream() {
  if (loop_ && stream_) {
    PulseLoop::Lock lock(*loop_);
    deliver_pending(true);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  // Its callbacks were cleared under the loop's lock above, so none of them runs after this;
  // the last stream of a loop stops and joins the loop's thread here.
  loop_.reset();
}

std::expected<void, AudioError> PulseStream::play() { return cork(false); }
std::expected<void, AudioError> PulseStream::pause() { return cork(true); }

std::expected<void, AudioError> PulseStream::cork(bool pause) {
  if (loop_->in_loop_thread()) {
    return std::unexpected(
        AudioError::backend("a stream cannot be started or paused from its own callback"));
  }
  PulseLoop::Lock lock(*loop_);
  if (failed_) return std::unexpected(play_pause_failure());
  struct Result {
    PulseLoop* loop;
    bool done = false;
    bool success = false;
  } result{loop_.get()};
  pa_operation* op = pa_stream_cork(
      stream_, pause ? 1 : 0,
      [](pa_stream*, int success, void* r) {
        auto* res = static_cast<Result*>(r);
        res->done = true;
        res->success = success != 0;
        res->loop->signal();
      },
      &result);
  if (!op) return std::unexpected(AudioError::backend(loop_->last_error()));
  loop_->wait_for(op);
  // Everything the server sent before it stopped the stream has been read by now: what waits
  // for a whole slice goes out, so a pause (and the pause before a stop) keeps every sample.
  if (pause) deliver_pending(true);
  if (result.success) return {};
  if (failed_) return std::unexpected(play_pause_failure());
  return std::unexpected(AudioError::backend(loop_->last_error()));
}

AudioError PulseStream::failure_after_ready() const {
  // A stream that fails while its connection is still up was killed by the server: its
  // device went away. Anything else is the connection's failure.
  if (loop_->context_ready()) return AudioError::device_not_available();
  return AudioError::backend("the connection to the sound server was lost");
}

AudioError PulseStream::play_pause_failure() const {
  AudioError why = failure_after_ready();
  if (why.kind() == AudioError::Kind::device_not_available) return AudioError::stream_device_gone();
  return why;
}

void PulseStream::report(AudioError error) {
  if (error_callback_) error_callback_(std::move(error));
}

void PulseStream::on_state(pa_stream* stream, void* self_ptr) {
  auto* self = static_cast<PulseStream*>(self_ptr);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (self->ready_ && !PA_STREAM_IS_GOOD(state) && !self->failed_) {
    self->failed_ = true;
    self->report(self->failure_after_ready());
  }
  self->loop_->signal();
}

void PulseStream::on_read(pa_stream*, std::size_t bytes, void* self_ptr) {
  static_cast<PulseStream*>(self_ptr)->read_available(bytes);
}

void PulseStream::read_available(std::size_t readable) {
  // `readable` is all the server has queued, so it is not asked again: each call into the
  // client library costs a system call, and a read comes hundreds of times a second.
  while (readable > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      report(AudioError::backend(loop_->last_error()));
      return;
    }
    if (bytes == 0) break;
    const std::size_t old = pending_.size();
    pending_.resize(old + bytes);
    if (data) {
      std::memcpy(pending_.data() + old, data, bytes);
      end_overrun();
    } else {
      // A hole: the server dropped audio it could not hand over in time. Silence keeps the
      // timeline.
      std::memset(pending_.data() + old, 0, bytes);
      overrun_bytes_ += bytes;
    }
    pa_stream_drop(stream_);
    readable -= std::min(readable, bytes);
  }
  deliver_pending(false);
}

void PulseStream::deliver_pending(bool everything) {
  const std::size_t sample_bytes = sample_size(format_);
  const std::size_t frame_bytes = sample_bytes * channels_;
  const std::size_t whole = pending_.size() / frame_bytes * frame_bytes;
  const bool in_one_piece = slice_limit_bytes_ == 0 || whole > slice_limit_bytes_;
  // The server hands audio over as its source pushes it, often in pieces of a millisecond or
  // two: those wait here for a whole slice, so the consumers get their 10 ms buffers (and pay
  // per buffer) as from a device, not a few hundred scraps a second.
  const std::size_t ready =
      in_one_piece || everything ? whole : whole / slice_bytes_ * slice_bytes_;
  if (ready == 0) return;
  if (format_ == SampleFormat::I24) {
    // The server leaves the top byte of each 32-bit word unspecified; sign-extend bit 23.
    for (std::size_t i = 0; i < ready; i += 4) {
      std::uint32_t u;
      std::memcpy(&u, pending_.data() + i, 4);
      const std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
      std::memcpy(pending_.data() + i, &v, 4);
    }
  }
  if (input_callback_) {
    const std::size_t piece = in_one_piece ? ready : slice_bytes_;
    for (std::size_t at = 0; at < ready; at += piece) {
      const std::size_t bytes = std::min(piece, ready - at);
      input_callback_(InputBuffer(format_, pending_.data() + at, bytes / sample_bytes));
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ready));
}

void PulseStream::end_overrun() {
  if (overrun_bytes_ == 0) return;
  ++overruns_;
  const std::size_t frame_bytes = sample_size(format_) * channels_;
  TAVIO_WARN("platform::audio",
             "Record stream overrun {}: the server dropped {} ms of audio, filled with silence",
             overruns_, overrun_bytes_ / frame_bytes * 1000 / sample_rate_);
  overrun_bytes_ = 0;
}

void PulseStream::on_write(pa_stream* stream, std::size_t bytes, void* self_ptr) {
  auto* self = static_cast<PulseStream*>(self_ptr);
  const std::size_t frame_bytes = sample_size(self->format_) * self->channels_;
  bytes = bytes / frame_bytes * frame_bytes;
  if (bytes == 0) return;
  self->scratch_.assign(bytes, std::byte{0});
  if (self->output_callback_) {
    OutputBuffer buffer(self->format_, self->scratch_.data(), bytes / sample_size(self->format_));
    self->output_callback_(buffer);
  }
  pa_stream_write(stream, self->scratch_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace tavio::platform::audio::pulse
