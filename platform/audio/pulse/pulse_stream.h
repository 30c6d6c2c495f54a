#pragma once
// A record or playback stream. Record streams run on their host's shared main loop, a playback
// stream on a threaded main loop of its own; the loop's thread runs the callbacks.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/pulse/pulse_loop.h"
#include "platform/audio/pulse/pulse_shared_loop.h"
#include "platform/audio/stream.h"
#include "platform/audio/stream_config.h"

namespace tavio::platform::audio::pulse {

// The server's format for one of ours; absent for formats the server has no form of.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format);
// Ours for the server's; absent when there is none.
std::optional<SampleFormat> sample_format_from_pulse(pa_sample_format_t format);

class PulseStream final : public Stream {
 public:
  // `source` is a source name (records) or a sink name (plays).
  static std::expected<std::unique_ptr<Stream>, AudioError> open_record(
      SharedPulseLoop& loops, const std::string& source, const StreamConfig& config,
      SampleFormat format, InputDataCallback data_callback, StreamErrorCallback error_callback);
  static std::expected<std::unique_ptr<Stream>, AudioError> open_playback(
      const std::string& sink, const StreamConfig& config, SampleFormat format,
      OutputDataCallback data_callback, StreamErrorCallback error_callback);
  ~PulseStream() override;

  std::expected<void, AudioError> play() override;
  std::expected<void, AudioError> pause() override;

 private:
  PulseStream(SampleFormat format, std::uint16_t channels, std::uint32_t sample_rate)
      : format_(format), channels_(channels), sample_rate_(sample_rate) {}
  static std::expected<std::unique_ptr<PulseStream>, AudioError> open(
      std::shared_ptr<PulseLoop> loop, bool record, const std::string& device,
      const StreamConfig& config, SampleFormat format, InputDataCallback input_callback,
      OutputDataCallback output_callback, StreamErrorCallback error_callback);
  std::expected<void, AudioError> cork(bool pause);
  AudioError failure_after_ready() const;
  AudioError play_pause_failure() const;
  static void on_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);
  void read_available(std::size_t readable);
  // Hands the input callback the whole slices pending (a burst in one piece); with
  // `everything`, the shorter rest too, down to the last whole frame.
  void deliver_pending(bool everything);
  // Logs a run of holes once it is over.
  void end_overrun();
  void report(AudioError error);

  const SampleFormat format_;
  const std::uint16_t channels_;
  const std::uint32_t sample_rate_;
  std::shared_ptr<PulseLoop> loop_;
  pa_stream* stream_ = nullptr;
  InputDataCallback input_callback_;
  OutputDataCallback output_callback_;
  StreamErrorCallback error_callback_;
  // Below: touched only under the loop's lock or on its thread.
  bool ready_ = false;
  bool failed_ = false;
  std::vector<std::byte> pending_;  // captured bytes not yet handed over
  // Up to slice_limit_bytes_ pending, the input callback gets whole pieces of slice_bytes_
  // (the rest waits for the next read); more (a burst) goes in one piece.
  std::size_t slice_bytes_ = 0;
  std::size_t slice_limit_bytes_ = 0;
  std::vector<std::byte> scratch_;
  std::size_t overrun_bytes_ = 0;  // of the run of holes under way
  std::uint64_t overruns_ = 0;
};

}  // namespace tavio::platform::audio::pulse
