#pragma once
// FFmpeg's standard error as events. Started with "-loglevel level+info", FFmpeg prefixes each
// line with its level; progress reports end in "\r", other lines in "\n".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::app::audio {

enum class FfmpegLevel { info, warning, error, fatal };

struct FfmpegEvent {
  enum class Kind { log, progress };
  Kind kind = Kind::log;
  // Log lines: the first of "[info]", "[warning]", "[error]", "[fatal]" found in the line.
  std::optional<FfmpegLevel> level;
  // The whole line as FFmpeg wrote it, level tag included.
  std::string line;
  // Progress reports: the processed time as printed after "time=" ("00:00:05.12").
  std::string time;
};

FfmpegEvent classify_ffmpeg_line(std::string_view line);

// Cuts pieces of standard error into lines at "\r" and "\n"; empty lines are dropped.
class FfmpegLineSplitter {
 public:
  std::vector<std::string> feed(std::string_view piece);
  // What is left after the stream ended, when it did not end with a separator.
  std::optional<std::string> finish();

 private:
  std::string partial_;
};

// Logs an error-level line ("FFmpeg error: " + line) and a progress report at debug; drops
// everything else.
void log_ffmpeg_event(const FfmpegEvent& event);

}  // namespace tavio::app::audio
