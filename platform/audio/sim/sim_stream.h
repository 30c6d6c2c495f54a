/*
 * Ties a stream to its device: the device queues jobs from its own threads, and the stream's
 * worker answers them. The queue and the quit flag are shared under a mutex, while the play and
 * device-gone flags are atomics read without it.
 */
#pragma once
// A simulated stream: a worker thread that runs the callbacks for the jobs its device posts.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio/stream.h"
#include "platform/audio/stream_config.h"

namespace tavio::platform::audio::sim {

class SimDevice;

class SimStream final : public Stream {
 public:
  SimStream(std::shared_ptr<SimDevice> device, bool capture, StreamConfig config,
            SampleFormat format, InputDataCallback input_callback,
            OutputDataCallback output_callback, StreamErrorCallback error_callback);
  ~SimStream() override;

  std::expected<void, AudioError> play() override;
  std::expected<void, AudioError> pause() override;

  // For the device.
  bool capture() const { return capture_; }
  bool playing() const { return playing_.load(); }
  const StreamConfig& config() const { return config_; }
  SampleFormat format() const { return format_; }
  void post_input(std::vector<float> samples, std::promise<void> done);
  void post_render(std::uint32_t frames, std::promise<std::vector<float>> done);
  void post_error(AudioError error);
  void mark_device_gone();

 private:
  // `done` is set once the callback has returned or was skipped.
  struct InputJob {
    std::vector<float> samples;
    std::promise<void> done;
  };
  // `done` receives frames times channels interleaved floats.
  struct RenderJob {
    std::uint32_t frames;
    std::promise<std::vector<float>> done;
  };
  struct ErrorJob {
    AudioError error;
  };
  using Job = std::variant<InputJob, RenderJob, ErrorJob>;

  void post(Job job);
  void run();
  void handle(InputJob& job);
  void handle(RenderJob& job);

  // Shared ownership keeps the device alive until the destructor has detached from it.
  std::shared_ptr<SimDevice> device_;
  const bool capture_;
  const StreamConfig config_;
  const SampleFormat format_;
  InputDataCallback input_callback_;
  OutputDataCallback output_callback_;
  StreamErrorCallback error_callback_;
  // Written by play, pause and the device's side while the worker reads it.
  std::atomic<bool> playing_{false};
  std::atomic<bool> device_gone_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  // First in, first out; guarded by mu_, as is quit_.
  std::deque<Job> jobs_;
  bool quit_ = false;
  // Assigned in the constructor's body, after the members it uses exist.
  std::thread thread_;
};

}  // namespace tavio::platform::audio::sim
