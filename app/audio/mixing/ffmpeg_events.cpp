#include "app/audio/mixing/ffmpeg_events.h"
#include "app/audio/mixing/mixing_log.h"

#include <array>
#include <utility>

#include "base/log.h"

namespace tavio::app::audio {
FfmpegEvent classify_ffmpeg_line(std::string_view line) {
  FfmpegEvent event;
  event.line = std::string(line);
  const auto time_at = line.find("time=");
  if (time_at != std::string_view::npos && line.find("bitrate=") != std::string_view::npos) {
    event.kind = FfmpegEvent::Kind::progress;
    auto rest = line.substr(time_at + 5);
    event.time = std::string(rest.substr(0, rest.find_first_of(" \t")));
    return event;
  }
  static constexpr std::array<std::pair<std::string_view, FfmpegLevel>, 4> kTags{{
      {"[info]", FfmpegLevel::info},
      {"[warning]", FfmpegLevel::warning},
      {"[error]", FfmpegLevel::error},
      {"[fatal]", FfmpegLevel::fatal},
  }};
  for (const auto& [tag, level] : kTags) {
    if (line.find(tag) != std::string_view::npos) {
      event.level = level;
      break;
    }
  }
  return event;
}

std::vector<std::string> FfmpegLineSplitter::feed(std::string_view piece) {
  std::vector<std::string> lines;
  for (char c : piece) {
    if (c == '\r' || c == '\n') {
      if (!partial_.empty()) lines.push_back(std::exchange(partial_, {}));
    } else {
      partial_ += c;
    }
  }
  return lines;
}

std::optional<std::string> FfmpegLineSplitter::finish() {
  if (partial_.empty()) return std::nullopt;
  return std::exchange(partial_, {});
}

void log_ffmpeg_event(const FfmpegEvent& event) {
  if (event.kind == FfmpegEvent::Kind::progress) {
    TAVIO_DEBUG(kRecorderLog, "FFmpeg progress: {}", event.time);
  } else if (event.level == FfmpegLevel::error) {
    TAVIO_ERROR(kRecorderLog, "FFmpeg error: {}", event.line);
  }
}

}  // namespace tavio::app::audio
