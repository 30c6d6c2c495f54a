#include "app/audio/mixing/ffmpeg_progress.h"

#include <utility>

namespace tavio::app::audio {

FfmpegProgress::FfmpegProgress() : moved_(runtime::watch::channel<std::uint64_t>(0).first) {}

void FfmpegProgress::note(const FfmpegEvent& event) {
  std::lock_guard lock(mutex_);
  if (event.kind == FfmpegEvent::Kind::progress) {
    if (event.time == last_time_) return;
    last_time_ = event.time;
  }
  moved_.send_replace(++moves_);
}

runtime::watch::Receiver<std::uint64_t> FfmpegProgress::watch() const { return moved_.subscribe(); }

}  // namespace tavio::app::audio
