/*
 * Turns job descriptions into FFmpeg arguments, runs FFmpeg as a child process and checks the file
 * it wrote. The argument and filter builders start no process; the coroutines call them, spawn the
 * child and hand it to finish, which waits first and checks afterwards. The second-generation jobs
 * spawn with retries and put the child's kill switch into a slot shared with the caller before
 * they wait; the first-generation ones start the child once and share no such slot. Failures
 * travel as text in std::expected.
 */
#include "app/audio/mixing/mixing_jobs.h"
#include "app/audio/mixing/mixing_log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/audio/mixing/filter_graph.h"
#include "base/log.h"
#include "base/quoted_text.h"
#include "base/utf8.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// Logs a backup's events as the backup jobs do.
void log_backup_event(const FfmpegEvent& event) {
  // Lines below error level are dropped. The "00:00:15" is fixed text and does not follow the
  // recording's length.
  if (event.kind == FfmpegEvent::Kind::progress) {
    TAVIO_INFO(kRecorderLog, "Progress: {} / 00:00:15", event.time);
  } else if (event.level == FfmpegLevel::error) {
    TAVIO_ERROR(kRecorderLog, "Error: {}", event.line);
  }
}

// Waits for a started FFmpeg and checks what it left behind.
awaitable<std::expected<void, std::string>> finish(runtime::ChildProcess child,
                                                   std::function<void(const FfmpegEvent&)> on_event,
                                                   const std::string& output) {
  // `output` is a reference held across this suspension, so the string must outlive the coroutine.
  // The callers pass one that lives in their own frame and await at once.
  auto waited = co_await wait_for_ffmpeg(std::move(child), std::move(on_event));
  if (!waited) co_return std::unexpected(waited.error());
  co_return check_ffmpeg_output(*waited, output);
}

}  // namespace

std::expected<std::optional<std::vector<std::string>>, std::string> chunk_job_args(
    const ChunkJob& job) {
  // Tested before the sources, so a non-final job without length is skipped even when both files
  // are missing. A final job goes on whatever its duration_secs, 0 included.
  if (!job.is_final && job.duration_secs <= 0) return std::optional<std::vector<std::string>>{};
  // A final job passes no duration on, so its duration_text shows up in the log but not in the
  // arguments.
  const std::optional<std::string> duration =
      job.is_final ? std::nullopt : std::optional(job.duration_text);
  if (job.mic_exists && !job.speaker_exists)
    return chunk_args(job.mic_ss, job.mic_path, duration, job.output_path);
  if (job.speaker_exists && !job.mic_exists)
    return chunk_args(job.speaker_ss, job.speaker_path, duration, job.output_path);
  // Both single-source cases have returned by now, so the two flags are equal and testing the
  // microphone's alone covers both.
  if (!job.mic_exists) return std::unexpected("No audio files available for encoding");
  std::string filter;
  // A single stored spec is not enough: with one missing, both channel counts come from the file
  // headers and the stored one is ignored.
  if (job.mic_spec && job.speaker_spec) {
    filter = build_filter_complex_with_spec(*job.mic_spec, *job.speaker_spec, job.amix_duration);
  } else {
    auto built = build_filter_complex(job.mic_path, job.speaker_path, job.amix_duration);
    // execute_chunk_extraction_v2_ffmpeg recognises this failure by its prefix, so the text must
    // stay the same in both places.
    if (!built) return std::unexpected("Failed to build filter_complex: " + built.error());
    filter = std::move(*built);
  }
  return mix_chunk_args(job.mic_ss, job.mic_path, job.speaker_ss, job.speaker_path, filter,
                        duration, job.output_path);
}

awaitable<std::expected<std::string, std::string>> execute_chunk_extraction_v2_ffmpeg(
    const FfmpegRunner& runner, ChunkJob job) {
  // The repeated duration test mirrors the skip in chunk_job_args, so that a chunk nobody will
  // encode does not warn about a missing source.
  if (job.mic_exists && !job.speaker_exists && (job.is_final || job.duration_secs > 0))
    TAVIO_WARN(kRecorderLog, "[{}] Only mic exists, creating single-source chunk (speaker missing)", kChunkTag);
  if (job.speaker_exists && !job.mic_exists && (job.is_final || job.duration_secs > 0))
    TAVIO_WARN(kRecorderLog, "[{}] Only speaker exists, creating single-source chunk (mic missing)", kChunkTag);
  if (!job.mic_exists && !job.speaker_exists && (job.is_final || job.duration_secs > 0))
    TAVIO_ERROR(kRecorderLog, "[{}] Neither mic nor speaker file exists!", kChunkTag);
  if (job.mic_exists && job.speaker_exists && !(job.mic_spec && job.speaker_spec))
    TAVIO_WARN(kRecorderLog,
               "[{}] Stored spec not available (mic_spec: {}, speaker_spec: {}), falling back to WAV "
               "read - mic_size: {}, spk_size: {}",
               kChunkTag, job.mic_spec.has_value(), job.speaker_spec.has_value(),
               format_byte_size(job.mic_size), format_byte_size(job.speaker_size));
  auto args = chunk_job_args(job);
  if (!args) {
    // Only the filter failure is logged here; the case of no source at all has already had its
    // record above.
    if (args.error().starts_with("Failed to build filter_complex: "))
      TAVIO_ERROR(kRecorderLog,
                  "[{}] {} - mic_path: {}, spk_path: {}, mic_size: {}, spk_size: {}", kChunkTag,
                  args.error(), job.mic_path, job.speaker_path, format_byte_size(job.mic_size),
                  format_byte_size(job.speaker_size));
    co_return std::unexpected(args.error());
  }
  // The outer expected holds a value but the optional inside is empty: nothing to encode. The path
  // is returned as a success though FFmpeg never ran, so a returned path alone does not prove that
  // this job wrote the file.
  if (!*args) co_return job.output_path;
  auto child = co_await spawn_ffmpeg_with_retry(runner, std::move(**args), std::string(kChunkTag));
  if (!child) co_return std::unexpected(child.error());
  // Must come before finish, which takes the child over by move. The slot is shared, so whoever
  // kept a copy of the pointer can reach the switch while this coroutine is suspended.
  job.ffmpeg_child->set(child->kill_switch());
  std::function<void(const FfmpegEvent&)> on_event = log_ffmpeg_event;
  auto done = co_await finish(std::move(*child), std::move(on_event), job.output_path);
  if (!done) co_return std::unexpected(done.error());
  TAVIO_INFO(kRecorderLog,
             "[FFMPEG] Merged wav files into mp3 chunk file {} successfully - start from {} seconds "
             "(adjusted_ss: {}) with duration: {} seconds; is_final_call: {}",
             job.output_path, job.mic_start_text, job.mic_ss, job.duration_text, job.is_final);
  co_return job.output_path;
}

std::optional<std::vector<std::string>> chunk_job_v1_args(const ChunkJobV1& job) {
  const std::string filter = "[0:a]volume=10[aud_mic];[aud_mic][1:a]amix=inputs=2:duration=" +
                             job.amix_duration + ":dropout_transition=3";
  // Compared as text, and both must match: "0" and "0" leave out the seeks, while "0" and "5", or
  // "0.0" and "0", give each input its own -ss.
  const bool from_start = job.mic_ss == "0" && job.speaker_ss == "0";
  std::vector<std::string> args;
  auto input = [&](const std::string& ss, const std::string& path) {
    // The seek has to stand before its own -i, because FFmpeg applies an option to the next file
    // named on the command line. Placed after, it would act on the following input or on the
    // output.
    if (!from_start) args.insert(args.end(), {"-ss", ss});
    args.insert(args.end(), {"-i", path});
  };
  if (job.mic_exists && job.speaker_exists) {
    // The order of these two calls numbers the inputs. Swapped, the filter's [0:a] gain would
    // raise the computer's sound instead of the microphone.
    input(job.mic_ss, job.mic_path);
    input(job.speaker_ss, job.speaker_path);
    args.insert(args.end(), {"-filter_complex", filter});
  } else if (job.mic_exists) {
    input(job.mic_ss, job.mic_path);
  } else if (job.speaker_exists) {
    input(job.speaker_ss, job.speaker_path);
  } else {
    return std::nullopt;
  }
  args.insert(args.end(), {"-b:a", "128k", job.output_path});
  return args;
}

awaitable<std::expected<std::string, std::string>> extract_chunk_v1_ffmpeg(const FfmpegRunner& runner,
                                                                          ChunkJobV1 job) {
  TAVIO_INFO(kRecorderLog, "FFmpeg processing - ffmpeg: {}, mic: {}, speaker: {}, output: {}",
             runner.program().string(), quoted_text(job.mic_path), quoted_text(job.speaker_path),
             quoted_text(job.output_path));
  auto args = chunk_job_v1_args(job);
  // Unlike the second-generation chunk job, a job with neither source ends as a success here, with
  // the path returned and no file written.
  if (!args) {
    TAVIO_WARN(kRecorderLog, "No audio files found");
    TAVIO_INFO(kRecorderLog, "[FFMPEG] COMPLETED - {}", job.output_path);
    co_return job.output_path;
  }
  auto child = runner.start(new_ffmpeg_command(runner.program(), std::move(*args)));
  if (!child) co_return std::unexpected("[FFmpeg] Failed to spawn: " + child.error().message);
  // With neither source the function has already returned, so the last branch can only mean the
  // speaker alone.
  const std::string prefix = job.mic_exists && job.speaker_exists ? "Error both mic and speakers: "
                             : job.mic_exists                     ? "Error only mic: "
                                                                  : "Error only speakers: ";
  // The prefix is captured by value, so the callback owns its text wherever it is moved.
  std::function<void(const FfmpegEvent&)> on_event = [prefix](const FfmpegEvent& event) {
    if (event.kind == FfmpegEvent::Kind::progress) {
      TAVIO_DEBUG(kRecorderLog, "Progress: {} / 00:00:15", event.time);
    } else if (event.level == FfmpegLevel::error) {
      TAVIO_ERROR(kRecorderLog, "{}{}", prefix, event.line);
    }
  };
  auto done = co_await finish(std::move(*child), std::move(on_event), job.output_path);
  if (!done) co_return std::unexpected(done.error());
  TAVIO_INFO(kRecorderLog, "[FFMPEG] COMPLETED - {}", job.output_path);
  co_return job.output_path;
}

// Has no pan step, since the channel counts are unknown when it is needed, and mixes to the
// longest input whatever the job's amix_duration says.
std::string backup_fallback_filter() {
  return "[0:a]aresample=48000:async=1:first_pts=0,volume=3[aud_mic];[1:a]aresample=48000:async=1:"
         "first_pts=0[aud_spk];[aud_mic][aud_spk]amix=inputs=2:duration=longest:dropout_transition=3";
}

namespace {

// Has no failure result: where the chunk job gives up on an unreadable header, the backup logs the
// error and goes on with the fixed graph.
std::string mix_graph(const BackupJob& job) {
  if (job.mic_spec && job.speaker_spec)
    return build_filter_complex_with_spec(*job.mic_spec, *job.speaker_spec, job.amix_duration);
  auto built = build_filter_complex(job.mic_path, job.speaker_path, job.amix_duration);
  if (built) return *built;
  TAVIO_ERROR(kRecorderLog, "[{}] Failed to build filter_complex: {}, using fallback filter", kBackupTag,
              built.error());
  return backup_fallback_filter();
}

}  // namespace

namespace {

// Silence of `delay` ahead of the input `label` ("[1:a]").
void delay_input(std::string& graph, std::string_view label, std::chrono::milliseconds delay) {
  // Zero and negative delays leave the graph as it was.
  if (delay.count() <= 0) return;
  const auto at = graph.find(label);
  if (at == std::string::npos) return;
  // Goes right behind the label, and the trailing comma chains it to the filter already there:
  // with 250 ms, "[1:a]aresample=..." becomes "[1:a]adelay=250:all=1,aresample=...". all=1 applies
  // the one value to every channel, however many the input has.
  graph.insert(at + label.size(), "adelay=" + std::to_string(delay.count()) + ":all=1,");
}

}  // namespace

std::string backup_filter(const BackupJob& job) {
  std::string graph = mix_graph(job);
  // Each call finds its own label and inserts text that contains neither, so the order of the two
  // does not matter.
  delay_input(graph, "[1:a]", job.speaker_delay);
  delay_input(graph, "[0:a]", job.mic_delay);
  return graph;
}

awaitable<std::expected<void, std::string>> execute_backup_extraction_v2_ffmpeg(
    const FfmpegRunner& runner, BackupJob job) {
  const std::string filter = backup_filter(job);
  auto child = co_await spawn_ffmpeg_with_retry(
      runner, mix_files_args(job.mic_path, job.speaker_path, filter, job.output_path),
      std::string(kBackupTag));
  if (!child) co_return std::unexpected(child.error());
  job.ffmpeg_child->set(child->kill_switch());
  std::function<void(const FfmpegEvent&)> on_event = [progress =
                                                          job.progress](const FfmpegEvent& event) {
    // Noted before the log filter and for every event, so output that log_backup_event drops still
    // counts as a sign of life.
    progress->note(event);
    log_backup_event(event);
  };
  auto done = co_await finish(std::move(*child), std::move(on_event), job.output_path);
  if (!done) co_return std::unexpected(done.error());
  TAVIO_INFO(kRecorderLog, "[FFMPEG] Merged wav files into mp3 file for backup {} successfully - filter: {}",
             job.output_path, filter);
  co_return std::expected<void, std::string>{};
}

awaitable<std::expected<void, std::string>> get_backup_file_ffmpeg(const FfmpegRunner& runner,
                                                                    std::string mic_path,
                                                                    std::string speaker_path,
                                                                    std::string output_path) {
  // amix ends with its first input, the amplified microphone, so computer sound running on after
  // it is cut off.
  const std::string filter =
      "[0:a]volume=10[aud_mic];[aud_mic][1:a]amix=inputs=2:duration=first:dropout_transition=3";
  auto child = runner.start(
      new_ffmpeg_command(runner.program(), mix_files_args(mic_path, speaker_path, filter, output_path)));
  if (!child)
    co_return std::unexpected("[get_backup_file] Failed to spawn FFmpeg: " + child.error().message);
  std::function<void(const FfmpegEvent&)> on_event = log_backup_event;
  co_return co_await finish(std::move(*child), std::move(on_event), output_path);
}

std::expected<BackupPlan, std::string> backup_output_path(
    const fs::path& data_folder, const std::string& session_id,
    std::chrono::system_clock::time_point local_now, fs::path ffmpeg_path, std::string mic_path,
    std::string speaker_path, std::optional<AudioSpec> mic_spec,
    std::optional<AudioSpec> speaker_spec, bool is_stopped) {
  const fs::path folder = data_folder / "audio" / session_id;
  std::error_code ec;
  (void)fs::status(folder, ec);
  // Any status error leads here, not just a missing folder. Creation is then tried, and it is the
  // creation's error that the caller gets.
  if (ec) {
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  // Whole seconds keep a fraction out of the file name: 14:05:09.800 gives "140509". The value is
  // printed without a zone conversion, which is why it must already be local time.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(local_now);
  const fs::path output =
      folder / fmt::format("recording-{:%Y%m%d-%H%M%S}.mp3", seconds);
  std::string output_text = output.string();
  // The path goes on as text, so it is checked as a whole, data folder included. By this point the
  // session folder already exists, even if the check fails.
  if (!utf8::is_valid(output_text)) return std::unexpected("Backup output path contains invalid UTF-8");
  return BackupPlan{std::move(mic_path), std::move(speaker_path), std::move(output_text),
                    std::move(ffmpeg_path), mic_spec, speaker_spec, is_stopped};
}

}  // namespace tavio::app::audio
