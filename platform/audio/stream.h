#pragma once
// A built audio stream and the buffers its callbacks see.
//
// Contract every backend keeps:
// - A stream is built stopped; play() starts delivery, pause() stops it.
// - One callback thread per stream; the data and error callbacks run there, one at a time.
//   Callbacks must not block, and must neither call play()/pause() on their own stream nor
//   release it.
// - Destroying the stream stops it, joins its callback thread and destroys both callbacks,
//   so no callback runs once the destructor has returned.

#include <cstddef>
#include <cstdlib>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "base/log.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/sample_format.h"

namespace tavio::platform::audio {

// A captured buffer: interleaved samples of one format.
class InputBuffer {
 public:
  InputBuffer(SampleFormat format, const void* data, std::size_t samples)
      : format_(format), data_(data), samples_(samples) {}
  SampleFormat format() const { return format_; }
  std::size_t sample_count() const { return samples_; }

  // The typed view. Asking for another type than the stream was built with is a programming
  // error in the backend, not something input can cause, so it ends the process.
  template <Sample T>
  std::span<const T> samples() const {
    if (sample_format_of<T> != format_) {
      TAVIO_ERROR("platform::audio", "host supplied incorrect sample type");
      std::abort();
    }
    return {static_cast<const T*>(data_), samples_};
  }
  // The typed view, or nothing when the buffer holds another format.
  template <Sample T>
  std::optional<std::span<const T>> try_samples() const {
    if (sample_format_of<T> != format_) return std::nullopt;
    return std::span<const T>(static_cast<const T*>(data_), samples_);
  }

 private:
  SampleFormat format_;
  const void* data_;
  std::size_t samples_;
};

// A buffer an output stream fills: interleaved samples of one format.
class OutputBuffer {
 public:
  OutputBuffer(SampleFormat format, void* data, std::size_t samples)
      : format_(format), data_(data), samples_(samples) {}
  SampleFormat format() const { return format_; }
  std::size_t sample_count() const { return samples_; }
  template <Sample T>
  std::span<T> samples() const {
    if (sample_format_of<T> != format_) {
      TAVIO_ERROR("platform::audio", "host supplied incorrect sample type");
      std::abort();
    }
    return {static_cast<T*>(data_), samples_};
  }

 private:
  SampleFormat format_;
  void* data_;
  std::size_t samples_;
};

using InputDataCallback = std::function<void(const InputBuffer&)>;
using OutputDataCallback = std::function<void(OutputBuffer&)>;
// Errors of a running stream: device_not_available or backend_specific.
using StreamErrorCallback = std::function<void(AudioError)>;

class Stream {
 public:
  virtual ~Stream() = default;
  // Failures: stream_device_gone once the device has gone, else backend_specific.
  virtual std::expected<void, AudioError> play() = 0;
  virtual std::expected<void, AudioError> pause() = 0;
};

}  // namespace tavio::platform::audio
