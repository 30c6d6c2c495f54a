/*
 * Runs a simulated stream's callbacks on one worker thread. The device posts input, render and
 * error jobs into a queue; the worker takes them in order, converts between float samples and the
 * stream's format, and answers data jobs through their promises. Play and pause only switch a flag
 * that the worker reads for each data job.
 */
#include "platform/audio/sim/sim_stream.h"

#include "platform/audio/sample_convert.h"
#include "platform/audio/sim/sim_host.h"

namespace tavio::platform::audio::sim {

SimStream::SimStream(std::shared_ptr<SimDevice> device, bool capture, StreamConfig config,
                     SampleFormat format, InputDataCallback input_callback,
                     OutputDataCallback output_callback, StreamErrorCallback error_callback)
    : device_(std::move(device)),
      capture_(capture),
      config_(config),
      format_(format),
      input_callback_(std::move(input_callback)),
      output_callback_(std::move(output_callback)),
      error_callback_(std::move(error_callback)) {
  // Started in the body, when all members are initialised, and before attach, so posted jobs find
  // a worker.
  thread_ = std::thread([this] { run(); });
  device_->attach(this);
}

SimStream::~SimStream() {
  device_->detach(this);
  {
    std::lock_guard lock(mu_);
    // run() looks at quit_ before the queue, so no further job starts; one already running ends
    // before join returns.
    quit_ = true;
    jobs_.clear();  // unanswered promises release their waiters
  }
  cv_.notify_all();
  thread_.join();
}

// playing_ changes only after both checks pass, so a refused play leaves the stream as it was.
std::expected<void, AudioError> SimStream::play() {
  if (device_gone_) return std::unexpected(AudioError::stream_device_gone());
  if (auto ok = device_->check_transition(format_, true); !ok) return ok;
  playing_ = true;
  return {};
}

std::expected<void, AudioError> SimStream::pause() {
  if (device_gone_) return std::unexpected(AudioError::stream_device_gone());
  if (auto ok = device_->check_transition(format_, false); !ok) return ok;
  playing_ = false;
  return {};
}

void SimStream::post_input(std::vector<float> samples, std::promise<void> done) {
  post(InputJob{std::move(samples), std::move(done)});
}

void SimStream::post_render(std::uint32_t frames, std::promise<std::vector<float>> done) {
  post(RenderJob{frames, std::move(done)});
}

void SimStream::post_error(AudioError error) { post(ErrorJob{std::move(error)}); }

// The worker keeps running, so a later post_error still reaches the error callback.
void SimStream::mark_device_gone() {
  device_gone_ = true;
  playing_ = false;
}

void SimStream::post(Job job) {
  {
    std::lock_guard lock(mu_);
    // Dropping the job destroys its promise, so a waiter gets broken_promise instead of waiting
    // for ever.
    if (quit_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void SimStream::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      // Moved out so that the callback runs without mu_ and new jobs can be posted meanwhile.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (auto* input = std::get_if<InputJob>(&job)) {
      handle(*input);
    } else if (auto* render = std::get_if<RenderJob>(&job)) {
      handle(*render);
    } else if (error_callback_) {
      error_callback_(std::get<ErrorJob>(job).error);
    }
  }
}

void SimStream::handle(InputJob& job) {
  // A pause that landed after the pump posted this buffer still holds it back.
  if (playing_ && input_callback_) {
    std::vector<std::byte> raw(job.samples.size() * sample_size(format_));
    encode_samples(job.samples, format_, raw.data());
    input_callback_(InputBuffer(format_, raw.data(), job.samples.size()));
  }
  // Answered even if the callback was skipped, or the poster would keep waiting.
  job.done.set_value();
}

void SimStream::handle(RenderJob& job) {
  // 480 frames of 2 channels make 960 samples, which stay silent unless the stream is playing.
  std::vector<float> mixed(std::size_t{job.frames} * config_.channels, 0.0f);
  if (playing_ && output_callback_) {
    std::vector<std::byte> raw(mixed.size() * sample_size(format_));
    OutputBuffer buffer(format_, raw.data(), mixed.size());
    output_callback_(buffer);
    decode_samples(raw.data(), mixed.size(), format_, mixed);
  }
  job.done.set_value(std::move(mixed));
}

}  // namespace tavio::platform::audio::sim
