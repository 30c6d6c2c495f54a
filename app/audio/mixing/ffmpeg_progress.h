#pragma once
// Signs of life of a running FFmpeg, noted by the job that reads its standard error and watched
// by the caller that kills a run which has stopped moving. Every line counts as movement except
// a progress report that repeats the time of the one before it.

#include <cstdint>
#include <mutex>
#include <string>

#include "app/audio/mixing/ffmpeg_events.h"
#include "runtime/watch.h"

namespace tavio::app::audio {

class FfmpegProgress {
 public:
  FfmpegProgress();
  FfmpegProgress(const FfmpegProgress&) = delete;
  FfmpegProgress& operator=(const FfmpegProgress&) = delete;

  // Any thread.
  void note(const FfmpegEvent& event);
  // Its version changes with every movement.
  runtime::watch::Receiver<std::uint64_t> watch() const;

 private:
  std::mutex mutex_;
  std::string last_time_;
  std::uint64_t moves_ = 0;
  runtime::watch::Sender<std::uint64_t> moved_;
};

}  // namespace tavio::app::audio
