#pragma once
// Starting FFmpeg for the mixing jobs: the executable's lookup, the command line every run
// shares, starts with up to three attempts (pauses on the run time's clock), the wait for its
// end with its events, the check of its outcome, and the kill of one that outlived its job's
// deadline (through the child handle, never by a bare process id).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/mixing/ffmpeg_events.h"
#include "runtime/child_process.h"

namespace tavio::app::audio {

// "ffmpeg" in the folder of `program` when it is an executable file there, else the bare name
// "ffmpeg" (looked up on PATH when started). Empty `program`: the bare name.
std::filesystem::path ffmpeg_executable_beside(const std::filesystem::path& program);
// The rule above for this program's own executable.
std::filesystem::path ffmpeg_executable();

struct FfmpegRunner {
  using Starter = std::function<std::expected<runtime::ChildProcess, runtime::ProcessError>(
      const runtime::ProcessCommand&)>;
  // Empty: looked up for every run by ffmpeg_executable().
  std::filesystem::path executable;
  std::filesystem::path program() const {
    return executable.empty() ? ffmpeg_executable() : executable;
  }
  // How a command is started; tests put failures in here.
  Starter start = [](const runtime::ProcessCommand& command) {
    return runtime::ChildProcess::start(command);
  };
};

// The command line FFmpeg is started with: "-loglevel" "level+info", then `args`, then "-n"
// unless one argument is exactly "-y", "-n" or "-nostdin". Standard input is closed.
runtime::ProcessCommand new_ffmpeg_command(const std::filesystem::path& executable,
                                           std::vector<std::string> args);

// The argument lists of the mixing runs (what follows "-loglevel" "level+info").
// Two whole files mixed into one output.
std::vector<std::string> mix_files_args(const std::string& mic, const std::string& speaker,
                                        const std::string& filter, const std::string& output);
// One input from `start`, for `duration` when given, else to its end.
std::vector<std::string> chunk_args(const std::string& start, const std::string& input,
                                    const std::optional<std::string>& duration,
                                    const std::string& output);
// Two inputs, each from its own start, mixed through `filter`.
std::vector<std::string> mix_chunk_args(const std::string& start1, const std::string& input1,
                                        const std::string& start2, const std::string& input2,
                                        const std::string& filter,
                                        const std::optional<std::string>& duration,
                                        const std::string& output);

// Starts FFmpeg with `args`, up to 3 attempts with 500 ms and 1000 ms pauses between them.
// The error after the third failure: "[" tag "] Failed to spawn FFmpeg after 3 attempts: " +
// the last start error.
boost::asio::awaitable<std::expected<runtime::ChildProcess, std::string>> spawn_ffmpeg_with_retry(
    const FfmpegRunner& runner, std::vector<std::string> args, std::string tag);

// Where a job leaves its FFmpeg's kill switch for the deadline watcher of its caller.
class FfmpegChildSlot {
 public:
  void set(runtime::KillSwitch kill) {
    std::lock_guard lock(mutex_);
    kill_ = std::move(kill);
  }
  runtime::KillSwitch get() const {
    std::lock_guard lock(mutex_);
    return kill_;
  }

 private:
  mutable std::mutex mutex_;
  runtime::KillSwitch kill_;
};

// Kills the FFmpeg in `slot` (nothing when none was started yet) and logs it under `tag`.
void kill_ffmpeg_process(const FfmpegChildSlot& slot, std::string_view tag);

struct FfmpegOutcome {
  runtime::ProcessResult process;
  // Lines at error or fatal level, in order.
  std::vector<std::string> error_lines;
  // The last lines of standard error that were not progress reports (up to 5).
  std::vector<std::string> last_lines;
};

// Waits on the run time's blocking pool for `child` to end, handing each event of its standard
// error to `on_event` as it comes. A caller that stops waiting (its deadline) leaves the job to
// reap FFmpeg once it has been killed.
boost::asio::awaitable<std::expected<FfmpegOutcome, std::string>> wait_for_ffmpeg(
    runtime::ChildProcess child, std::function<void(const FfmpegEvent&)> on_event);

// A run counts only when FFmpeg exited with 0 and wrote a non-empty `output`; otherwise the
// failure names the exit and FFmpeg's own error lines.
std::expected<void, std::string> check_ffmpeg_output(const FfmpegOutcome& outcome,
                                                     const std::filesystem::path& output);

}  // namespace tavio::app::audio
