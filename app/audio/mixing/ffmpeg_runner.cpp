#include "app/audio/mixing/ffmpeg_runner.h"
#include "app/audio/mixing/mixing_log.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/self_executable.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kAttempts = 3;
constexpr std::size_t kLastLines = 5;

}  // namespace

fs::path ffmpeg_executable_beside(const fs::path& program) {
  if (!program.empty() && program.has_parent_path()) {
    fs::path beside = program.parent_path() / "ffmpeg";
    if (runtime::is_executable_file(beside)) return beside;
  }
  return "ffmpeg";
}

fs::path ffmpeg_executable() { return ffmpeg_executable_beside(self_executable_path()); }

runtime::ProcessCommand new_ffmpeg_command(const fs::path& executable,
                                           std::vector<std::string> args) {
  runtime::ProcessCommand command;
  command.program = executable;
  command.args = {"-loglevel", "level+info"};
  const bool says_overwrite = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "-y" || a == "-n" || a == "-nostdin";
  });
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  if (!says_overwrite) command.args.push_back("-n");
  return command;
}

std::vector<std::string> mix_files_args(const std::string& mic, const std::string& speaker,
                                        const std::string& filter, const std::string& output) {
  return {"-i", mic, "-i", speaker, "-filter_complex", filter, "-b:a", "128k", output};
}

std::vector<std::string> chunk_args(const std::string& start, const std::string& input,
                                    const std::optional<std::string>& duration,
                                    const std::string& output) {
  std::vector<std::string> args{"-ss", start, "-i", input};
  if (duration) args.insert(args.end(), {"-t", *duration});
  args.insert(args.end(), {"-b:a", "128k", output});
  return args;
}

std::vector<std::string> mix_chunk_args(const std::string& start1, const std::string& input1,
                                        const std::string& start2, const std::string& input2,
                                        const std::string& filter,
                                        const std::optional<std::string>& duration,
                                        const std::string& output) {
  std::vector<std::string> args{"-ss", start1, "-i", input1, "-ss", start2, "-i", input2,
                                "-filter_complex", filter};
  if (duration) args.insert(args.end(), {"-t", *duration});
  args.insert(args.end(), {"-b:a", "128k", output});
  return args;
}

boost::asio::awaitable<std::expected<runtime::ChildProcess, std::string>> spawn_ffmpeg_with_retry(
    const FfmpegRunner& runner, std::vector<std::string> args, std::string tag) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto started = runner.start(new_ffmpeg_command(runner.program(), args));
    if (started) {
      if (attempt > 1)
        TAVIO_INFO(kRecorderLog, "[{}] FFmpeg spawn succeeded on retry (attempt {}/{})", tag, attempt,
                   kAttempts);
      co_return std::move(*started);
    }
    last_error = started.error().message;
    if (attempt == kAttempts) break;
    const auto delay = std::chrono::milliseconds(500 * attempt);
    TAVIO_WARN(kRecorderLog, "[{}] FFmpeg spawn failed (attempt {}/{}): {}, retrying in {}ms...", tag,
               attempt, kAttempts, last_error, delay.count());
    co_await runtime::sleep(delay);
  }
  co_return std::unexpected("[" + tag + "] Failed to spawn FFmpeg after " +
                            std::to_string(kAttempts) + " attempts: " + last_error);
}

void kill_ffmpeg_process(const FfmpegChildSlot& slot, std::string_view tag) {
  const runtime::KillSwitch kill = slot.get();
  if (!kill.armed()) return;
  TAVIO_WARN(kRecorderLog, "[{}] Killing timed-out FFmpeg process (pid: {})", tag, kill.id());
  if (!kill.kill())
    TAVIO_DEBUG(kRecorderLog, "[{}] FFmpeg process {} had already exited", tag, kill.id());
}

boost::asio::awaitable<std::expected<FfmpegOutcome, std::string>> wait_for_ffmpeg(
    runtime::ChildProcess child, std::function<void(const FfmpegEvent&)> on_event) {
  auto owned = std::make_shared<runtime::ChildProcess>(std::move(child));
  auto job = [owned, on_event = std::move(on_event)]() {
    FfmpegOutcome outcome;
    FfmpegLineSplitter splitter;
    auto take = [&](const std::string& line) {
      FfmpegEvent event = classify_ffmpeg_line(line);
      if (event.kind == FfmpegEvent::Kind::log) {
        if (event.level == FfmpegLevel::error || event.level == FfmpegLevel::fatal)
          outcome.error_lines.push_back(event.line);
        outcome.last_lines.push_back(event.line);
        if (outcome.last_lines.size() > kLastLines)
          outcome.last_lines.erase(outcome.last_lines.begin());
      }
      if (on_event) on_event(event);
    };
    outcome.process = owned->wait(std::nullopt, [&](std::string_view piece) {
      for (const auto& line : splitter.feed(piece)) take(line);
    });
    if (auto rest = splitter.finish()) take(*rest);
    return outcome;
  };
  runtime::Runtime* rt = runtime::Runtime::current();
  if (rt == nullptr) co_return job();
  auto waited = co_await rt->spawn_blocking(std::move(job));
  if (!waited) co_return std::unexpected(waited.error().to_string());
  co_return std::move(*waited);
}

std::expected<void, std::string> check_ffmpeg_output(const FfmpegOutcome& outcome,
                                                     const fs::path& output) {
  const auto& lines = outcome.error_lines.empty() ? outcome.last_lines : outcome.error_lines;
  std::string said;
  for (const auto& line : lines) said += (said.empty() ? "" : "; ") + line;
  const auto& process = outcome.process;
  std::string how;
  if (process.timed_out) {
    how = "FFmpeg was killed";
  } else if (!process.exit_code) {
    how = "FFmpeg ended by signal " + std::to_string(process.signal);
  } else if (*process.exit_code != 0) {
    how = "FFmpeg exited with code " + std::to_string(*process.exit_code);
  } else {
    std::error_code ec;
    const auto size = fs::file_size(output, ec);
    if (!ec && size > 0) return {};
    how = "FFmpeg wrote no audio to " + output.string();
  }
  return std::unexpected(said.empty() ? how : how + ": " + said);
}

}  // namespace tavio::app::audio
