/*
 * Adapts the capture plugin to the manager's recorder interface. Recording commands first obtain a
 * recorder handle on the dictation run time, then await the plugin's command and turn its error
 * into debug text. Audio is copied into the manager's own type and stamped with the wall clock.
 * The device-lost handler is stored beforehand and handed over when a recording starts.
 */
#include "app/lib/dictation_recorder_join.h"

#include <functional>
#include <mutex>

#include "app/dictation/wav_join.h"
#include "plugins/audio-recorder/dictation/dictation_capture.h"
#include "plugins/audio-recorder/stream/consumers/levels_to_pages.h"
#include "runtime/wall_clock.h"

namespace tavio::app {
namespace {

using boost::asio::awaitable;
using dictation::DictationAudio;

class CaptureRecorder final : public dictation::DictationRecorder {
 public:
  CaptureRecorder(std::shared_ptr<audio_recorder::DictationCapture> capture,
                  std::shared_ptr<dictation::DictationServices> services)
      : capture_(std::move(capture)), services_(std::move(services)) {}

  // The handler is copied at the moment of the start, so one registered later takes effect with
  // the next recording.
  awaitable<std::expected<void, std::string>> start() override {
    auto rec = handle();
    if (!rec) co_return std::unexpected(rec.error());
    std::function<void(const std::string&)> on_lost;
    {
      // The lock covers just the copy: it must be released before the co_await, as a mutex held
      // across a suspension could block other threads and be unlocked on the wrong one.
      std::lock_guard lock(mutex_);
      on_lost = on_lost_;
    }
    auto started = co_await rec->start_dictation_recording(std::move(on_lost));
    if (!started) co_return std::unexpected(started.error().debug());
    co_return std::expected<void, std::string>{};
  }

  void on_device_lost(std::function<void(const std::string& reason)> handler) override {
    std::lock_guard lock(mutex_);
    on_lost_ = std::move(handler);
  }

  // Three outcomes: an error, an empty optional when the recorder gave no chunk, or a chunk with
  // the duration the plugin reported.
  awaitable<std::expected<std::optional<DictationAudio>, std::string>> drain_chunk() override {
    auto rec = handle();
    if (!rec) co_return std::unexpected(rec.error());
    auto drained = co_await rec->drain_dictation_chunk();
    if (!drained) co_return std::unexpected(drained.error().debug());
    std::optional<DictationAudio> out;
    if (*drained) {
      auto& chunk = **drained;
      out.emplace();
      out->wav_bytes.assign(chunk.wav.begin(), chunk.wav.end());
      out->duration_ms = chunk.duration_ms;
      out->produced_at = runtime::wall_now();
    }
    co_return out;
  }

  awaitable<std::expected<DictationAudio, std::string>> stop() override {
    auto rec = handle();
    if (!rec) co_return std::unexpected(rec.error());
    auto stopped = co_await rec->stop_dictation_recording();
    if (!stopped) co_return std::unexpected(stopped.error().debug());
    DictationAudio out;
    out.wav_bytes.assign(stopped->begin(), stopped->end());
    // The plugin hands back bare WAV bytes here, so the duration is worked out from them;
    // produced_at marks when the stop finished, not when the recording began.
    out.duration_ms = dictation::wav_duration_ms(out.wav_bytes);
    out.produced_at = runtime::wall_now();
    co_return out;
  }

  awaitable<std::expected<void, std::string>> cancel() override {
    auto rec = handle();
    if (!rec) co_return std::unexpected(rec.error());
    auto cancelled = co_await rec->cancel_dictation_recording();
    if (!cancelled) co_return std::unexpected(cancelled.error().debug());
    co_return std::expected<void, std::string>{};
  }

  awaitable<void> start_visualizer(const shell::AppHandle& app) override {
    auto rec = handle();
    // Without a recorder the levels are silently left out, as this operation has no error to
    // return.
    if (!rec) co_return;
    auto sink = audio_recorder::levels_to_pages(app);
    co_await capture_->visualizer().start(*rec, std::move(sink));
  }

  // Needs no recorder handle, so the call is forwarded even when the run time is unavailable.
  awaitable<void> stop_visualizer() override { co_await capture_->visualizer().stop(); }

 private:
  // Without the dictation run time the recorder task cannot exist: it counts as unreachable.
  std::expected<audio_recorder::DictationRecorderHandle, std::string> handle() {
    auto rt = services_->runtime();
    if (!rt) return std::unexpected(std::string("ChannelClosed"));
    return capture_->recorder(**rt);
  }

  std::shared_ptr<audio_recorder::DictationCapture> capture_;
  std::shared_ptr<dictation::DictationServices> services_;
  std::mutex mutex_;
  std::function<void(const std::string&)> on_lost_;
};

}  // namespace

std::shared_ptr<dictation::DictationRecorder> join_dictation_recorder(
    std::shared_ptr<audio_recorder::DictationCapture> capture,
    std::shared_ptr<dictation::DictationServices> services) {
  return std::make_shared<CaptureRecorder>(std::move(capture), std::move(services));
}

}  // namespace tavio::app
