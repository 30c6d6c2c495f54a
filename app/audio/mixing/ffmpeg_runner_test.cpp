// Starting FFmpeg: command lines, retries on the run time's clock, events, kills, outcomes.

#include "app/audio/mixing/ffmpeg_runner.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/audio/mixing/filter_graph.h"
#include "app/audio/mixing/mixing_fixture_for_test.h"
#include "app/audio/mixing/mixing_jobs.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using test::append_bytes;

const Args kHead{"-loglevel", "level+info"};

Args with_head(const Args& rest, bool n = true) {
  Args all = kHead;
  all.insert(all.end(), rest.begin(), rest.end());
  if (n) all.push_back("-n");
  return all;
}

TEST(NewFfmpegCommand, LevelsFirstAndNoOverwriteUnlessTheCallerSaidSo) {
  EXPECT_EQ(new_ffmpeg_command("ffmpeg", {"-i", "a.wav", "b.mp3"}).args,
            with_head({"-i", "a.wav", "b.mp3"}));
  for (const std::string own : {"-y", "-n", "-nostdin"}) {
    EXPECT_EQ(new_ffmpeg_command("ffmpeg", {"-i", "a.wav", own, "b.mp3"}).args,
              with_head({"-i", "a.wav", own, "b.mp3"}, false));
  }
  auto command = new_ffmpeg_command("/opt/x/ffmpeg", {});
  EXPECT_EQ(command.program, "/opt/x/ffmpeg");
  EXPECT_FALSE(command.input);
}

TEST(FfmpegExecutable, BesideTheProgramElseOnThePath) {
  testing::TempDir dir;
  EXPECT_EQ(ffmpeg_executable_beside(dir / "tavio"), "ffmpeg");
  auto beside = test::write_script(dir / "ffmpeg", "exit 0");
  EXPECT_EQ(ffmpeg_executable_beside(dir / "tavio"), beside);
  EXPECT_EQ(ffmpeg_executable_beside(""), "ffmpeg");
}

TEST(ChunkJobArgs, EveryCaseOfTheSecondGenerationChunk) {
  ChunkJob job;
  job.mic_path = "m.wav";
  job.speaker_path = "s.wav";
  job.mic_ss = "1.000";
  job.speaker_ss = "0.500";
  job.output_path = "out.mp3";
  job.duration_text = "4.000";
  job.duration_secs = 4.0;
  job.mic_spec = AudioSpec{1, 48000};
  job.speaker_spec = AudioSpec{2, 48000};
  const std::string filter = build_filter_complex_with_spec(*job.mic_spec, *job.speaker_spec, "longest");
  struct Case {
    bool is_final, mic, spk;
    Args args;
  };
  for (const auto& c : {
           Case{true, true, false, {"-ss", "1.000", "-i", "m.wav", "-b:a", "128k", "out.mp3"}},
           Case{true, false, true, {"-ss", "0.500", "-i", "s.wav", "-b:a", "128k", "out.mp3"}},
           Case{true, true, true,
                {"-ss", "1.000", "-i", "m.wav", "-ss", "0.500", "-i", "s.wav", "-filter_complex",
                 filter, "-b:a", "128k", "out.mp3"}},
           Case{false, true, false,
                {"-ss", "1.000", "-i", "m.wav", "-t", "4.000", "-b:a", "128k", "out.mp3"}},
           Case{false, false, true,
                {"-ss", "0.500", "-i", "s.wav", "-t", "4.000", "-b:a", "128k", "out.mp3"}},
           Case{false, true, true,
                {"-ss", "1.000", "-i", "m.wav", "-ss", "0.500", "-i", "s.wav", "-filter_complex",
                 filter, "-t", "4.000", "-b:a", "128k", "out.mp3"}},
       }) {
    job.is_final = c.is_final;
    job.mic_exists = c.mic;
    job.speaker_exists = c.spk;
    auto args = chunk_job_args(job);
    ASSERT_TRUE(args && *args);
    EXPECT_EQ(**args, c.args) << c.is_final << c.mic << c.spk;
  }
  job.is_final = false;
  job.duration_secs = 0;
  auto nothing = chunk_job_args(job);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
  job.duration_secs = 4.0;
  job.mic_exists = job.speaker_exists = false;
  EXPECT_EQ(chunk_job_args(job), std::unexpected(std::string("No audio files available for encoding")));
  // A single source needs neither spec nor readable header.
  job.mic_exists = true;
  job.mic_spec.reset();
  EXPECT_TRUE(chunk_job_args(job));
  job.speaker_exists = true;
  EXPECT_EQ(chunk_job_args(job),
            std::unexpected("Failed to build filter_complex: WAV file not found: 'm.wav'"));
}

TEST(ChunkJobArgs, FirstGenerationOffsetsAndBackups) {
  ChunkJobV1 job{"m.wav", "s.wav", "out.mp3", "0", "0", "first", true, true};
  const std::string filter =
      "[0:a]volume=10[aud_mic];[aud_mic][1:a]amix=inputs=2:duration=first:dropout_transition=3";
  EXPECT_EQ(chunk_job_v1_args(job),
            (Args{"-i", "m.wav", "-i", "s.wav", "-filter_complex", filter, "-b:a", "128k", "out.mp3"}));
  job.speaker_ss = "12";
  EXPECT_EQ(chunk_job_v1_args(job), (Args{"-ss", "0", "-i", "m.wav", "-ss", "12", "-i", "s.wav",
                                          "-filter_complex", filter, "-b:a", "128k", "out.mp3"}));
  job.mic_exists = false;
  EXPECT_EQ(chunk_job_v1_args(job), (Args{"-ss", "12", "-i", "s.wav", "-b:a", "128k", "out.mp3"}));
  job.speaker_ss = "0";
  job.mic_exists = true;
  job.speaker_exists = false;
  EXPECT_EQ(chunk_job_v1_args(job), (Args{"-i", "m.wav", "-b:a", "128k", "out.mp3"}));
  job.mic_exists = false;
  EXPECT_EQ(chunk_job_v1_args(job), std::nullopt);

  EXPECT_EQ(mix_files_args("m.wav", "s.wav", "F", "b.mp3"),
            (Args{"-i", "m.wav", "-i", "s.wav", "-filter_complex", "F", "-b:a", "128k", "b.mp3"}));
  EXPECT_EQ(backup_fallback_filter().size(), 178u);
  BackupJob backup;
  backup.mic_path = "none-m.wav";
  backup.speaker_path = "none-s.wav";
  EXPECT_EQ(backup_filter(backup), backup_fallback_filter());
}

TEST(FfmpegEvents, ClassifiesLinesByTheFirstLevelTagAndProgressByTime) {
  struct Case {
    std::string line;
    FfmpegEvent::Kind kind;
    std::optional<FfmpegLevel> level;
    std::string time;
  };
  using K = FfmpegEvent::Kind;
  for (const auto& c : {
           Case{"[info] Stream #0:0: Audio: mp3", K::log, FfmpegLevel::info, ""},
           Case{"[warning] Guessed Channel Layout", K::log, FfmpegLevel::warning, ""},
           Case{"[error] in.wav: No such file or directory", K::log, FfmpegLevel::error, ""},
           Case{"[fatal] out of memory", K::log, FfmpegLevel::fatal, ""},
           Case{"[mp3 @ 0x1] [warning] then [error]", K::log, FfmpegLevel::warning, ""},
           Case{"no tag at all", K::log, std::nullopt, ""},
           Case{"[info] size=  48kB time=00:00:03.00 bitrate= 130.3kbits/s speed=77x", K::progress,
                std::nullopt, "00:00:03.00"},
       }) {
    const auto event = classify_ffmpeg_line(c.line);
    EXPECT_EQ(event.kind, c.kind) << c.line;
    EXPECT_EQ(event.level, c.level) << c.line;
    EXPECT_EQ(event.time, c.time) << c.line;
    EXPECT_EQ(event.line, c.line);
  }

  FfmpegLineSplitter splitter;
  EXPECT_EQ(splitter.feed("[info] a\n[info] size=1 time=0"), Args{"[info] a"});
  EXPECT_EQ(splitter.feed("0:01 bitrate=1\r[info] size=2\r\n[err"),
            (Args{"[info] size=1 time=00:01 bitrate=1", "[info] size=2"}));
  EXPECT_EQ(splitter.finish(), "[err");
  EXPECT_EQ(splitter.finish(), std::nullopt);

  testing::LogCapture logs;
  for (const auto& line : {"[error] boom", "[fatal] worse", "[warning] meh", "[info] size=1 time=00:00:01.50 bitrate=2"})
    log_ffmpeg_event(classify_ffmpeg_line(line));
  EXPECT_EQ(logs.messages(), (Args{"FFmpeg error: [error] boom", "FFmpeg progress: 00:00:01.50"}));
}

// Fails the first `failures` starts with "Resource temporarily unavailable", then starts for real.
FfmpegRunner failing_runner(std::shared_ptr<std::atomic<int>> starts, int failures) {
  FfmpegRunner runner;
  runner.executable = "ffmpeg";
  runner.start = [starts, failures](const runtime::ProcessCommand& command)
      -> std::expected<runtime::ChildProcess, runtime::ProcessError> {
    if (starts->fetch_add(1) < failures)
      return std::unexpected(runtime::ProcessError{EAGAIN, "could not start ffmpeg: Resource temporarily unavailable"});
    return runtime::ChildProcess::start(command);
  };
  return runner;
}

TEST(SpawnFfmpegWithRetry, PausesHalfASecondThenASecondOnTheRunTimesClock) {
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  struct Case {
    int failures;
    std::chrono::milliseconds waited;
    Args logs;
    bool started;
  };
  const std::string fail = "could not start ffmpeg: Resource temporarily unavailable";
  for (const auto& c : {
           Case{0, 0ms, {}, true},
           Case{2, 1500ms,
                {"[execute_chunk_extraction_v2] FFmpeg spawn failed (attempt 1/3): " + fail + ", retrying in 500ms...",
                 "[execute_chunk_extraction_v2] FFmpeg spawn failed (attempt 2/3): " + fail + ", retrying in 1000ms...",
                 "[execute_chunk_extraction_v2] FFmpeg spawn succeeded on retry (attempt 3/3)"},
                true},
           Case{3, 1500ms,
                {"[execute_chunk_extraction_v2] FFmpeg spawn failed (attempt 1/3): " + fail + ", retrying in 500ms...",
                 "[execute_chunk_extraction_v2] FFmpeg spawn failed (attempt 2/3): " + fail + ", retrying in 1000ms..."},
                false},
       }) {
    testing::LogCapture logs;
    auto starts = std::make_shared<std::atomic<int>>(0);
    const auto runner = failing_runner(starts, c.failures);
    const auto before = rt.now();
    auto started = rt.block_on([&]() -> boost::asio::awaitable<std::expected<runtime::ChildProcess, std::string>> {
      Args args{"-version"};
      co_return co_await spawn_ffmpeg_with_retry(runner, std::move(args), "execute_chunk_extraction_v2");
    });
    EXPECT_EQ(rt.now() - before, c.waited) << c.failures;
    EXPECT_EQ(logs.messages_for("app::audio::recorder"), c.logs);
    EXPECT_EQ(started.has_value(), c.started);
    if (!c.started) {
      EXPECT_EQ(started.error(), "[execute_chunk_extraction_v2] Failed to spawn FFmpeg after 3 attempts: " + fail);
      EXPECT_EQ(starts->load(), 3);
    } else {
      started->wait(10s);
    }
  }
}

TEST(KillFfmpegProcess, KillsThroughTheHandleAndNothingWhenNoneStarted) {
  testing::LogCapture logs;
  FfmpegChildSlot slot;
  kill_ffmpeg_process(slot, "execute_chunk_extraction_v2");
  EXPECT_TRUE(logs.messages().empty());

  runtime::ProcessCommand sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto child = runtime::ChildProcess::start(sleeper);
  ASSERT_TRUE(child);
  slot.set(child->kill_switch());
  kill_ffmpeg_process(slot, "execute_chunk_extraction_v2");
  EXPECT_EQ(child->wait(10s).signal, SIGKILL);
  kill_ffmpeg_process(slot, "execute_chunk_extraction_v2");
  const std::string pid = std::to_string(child->id());
  EXPECT_EQ(logs.messages(),
            (Args{"[execute_chunk_extraction_v2] Killing timed-out FFmpeg process (pid: " + pid + ")",
                  "[execute_chunk_extraction_v2] Killing timed-out FFmpeg process (pid: " + pid + ")",
                  "[execute_chunk_extraction_v2] FFmpeg process " + pid + " had already exited"}));
}

TEST(CheckFfmpegOutput, OnlyAZeroExitWithAudioWrittenCounts) {
  testing::TempDir dir;
  const auto written = dir.write_file("ok.mp3", "ID3");
  const auto empty = dir.write_file("empty.mp3", "");
  FfmpegOutcome outcome;
  outcome.process.exit_code = 0;
  EXPECT_TRUE(check_ffmpeg_output(outcome, written));
  EXPECT_EQ(check_ffmpeg_output(outcome, empty),
            std::unexpected("FFmpeg wrote no audio to " + empty.string()));
  outcome.last_lines = {"[info] a", "[warning] b"};
  outcome.process.exit_code = 1;
  EXPECT_EQ(check_ffmpeg_output(outcome, written),
            std::unexpected(std::string("FFmpeg exited with code 1: [info] a; [warning] b")));
  outcome.error_lines = {"[error] x: No such file or directory"};
  EXPECT_EQ(check_ffmpeg_output(outcome, written),
            std::unexpected(std::string("FFmpeg exited with code 1: [error] x: No such file or directory")));
  outcome.process.exit_code.reset();
  outcome.process.signal = 9;
  EXPECT_EQ(check_ffmpeg_output(outcome, written),
            std::unexpected(std::string("FFmpeg ended by signal 9: [error] x: No such file or directory")));
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_chunk(const FfmpegRunner& runner,
                                                                          ChunkJob job) {
  co_return co_await execute_chunk_extraction_v2_ffmpeg(runner, std::move(job));
}

TEST(ChunkJob, FfmpegsOwnFailureFailsTheJobWithItsErrorLines) {
  testing::TempDir dir;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  // A real FFmpeg that refuses to overwrite an existing chunk.
  const auto existing = dir.write_file("out.mp3", "old");
  append_bytes(dir / "m.wav", test::working_wav_header({1, 48000}) + test::tone_frames({1, 48000}, 48000));
  ChunkJob job;
  job.mic_path = (dir / "m.wav").string();
  job.mic_ss = "0.000";
  job.output_path = existing.string();
  job.is_final = true;
  job.mic_exists = true;
  testing::LogCapture logs;
  auto refused = rt.block_on(run_chunk(FfmpegRunner{}, job));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "FFmpeg exited with code 1: [fatal] File '" + existing.string() +
                                 "' already exists. Exiting.");
  EXPECT_EQ(testing::read_file(existing), "old");

  // A fake that prints crafted lines and exits 0 without writing: no success either.
  FfmpegRunner fake;
  fake.executable = test::write_script(dir / "bin" / "ffmpeg",
                                       "printf '[warning] w\\r[fatal] f\\n[info] size=1 time=00:00:00.20 bitrate=1\\r' >&2; exit 0");
  job.output_path = (dir / "new.mp3").string();
  logs.clear();
  auto silent = rt.block_on(run_chunk(fake, job));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "FFmpeg wrote no audio to " + job.output_path + ": [fatal] f");
  EXPECT_TRUE(logs.contains("FFmpeg progress: 00:00:00.20"));
  EXPECT_FALSE(logs.contains("Merged wav files"));

  // And the real thing succeeds, with the success line.
  logs.clear();
  auto made = rt.block_on(run_chunk(FfmpegRunner{}, job));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, job.output_path);
  EXPECT_EQ(test::decode(*made).frames, 48000);
  EXPECT_TRUE(logs.contains("[FFMPEG] Merged wav files into mp3 chunk file " + job.output_path +
                            " successfully - start from  seconds (adjusted_ss: 0.000) with duration:  "
                            "seconds; is_final_call: true"));
}

TEST(BackupJobs, MixTheWholeFilesAndReportFfmpegFailures) {
  testing::TempDir dir;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  append_bytes(dir / "m.wav", test::working_wav_header({1, 48000}) + test::tone_frames({1, 48000}, 96000));
  append_bytes(dir / "s.wav", test::working_wav_header({2, 44100}) + test::tone_frames({2, 44100}, 44100));
  const FfmpegRunner real;
  BackupJob job;
  job.mic_path = (dir / "m.wav").string();
  job.speaker_path = (dir / "s.wav").string();
  job.output_path = (dir / "b.mp3").string();
  auto made = rt.block_on([&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return co_await execute_backup_extraction_v2_ffmpeg(real, job);
  });
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(test::decode(job.output_path).frames, 96000);
  EXPECT_TRUE(job.ffmpeg_child->get().armed());

  // The first generation's backup into the same file: FFmpeg refuses, the job says so.
  auto again = rt.block_on([&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return co_await get_backup_file_ffmpeg(real, job.mic_path, job.speaker_path, job.output_path);
  });
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already exists"), std::string::npos) << again.error();

  // A missing executable is named.
  FfmpegRunner missing;
  missing.executable = dir / "no-ffmpeg";
  auto not_started = rt.block_on([&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return co_await get_backup_file_ffmpeg(missing, job.mic_path, job.speaker_path, job.output_path);
  });
  EXPECT_EQ(not_started, std::unexpected("[get_backup_file] Failed to spawn FFmpeg: could not start " +
                                         missing.executable.string() + ": No such file or directory"));
}

TEST(BackupOutputPath, NamesTheFileByTheLocalTimeInTheSessionsFolder) {
  testing::TempDir dir;
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 5h + 6min + 7s + 800ms;
  auto plan = backup_output_path(dir.path(), "s-1", at, "ffmpeg", "m.wav", "s.wav", AudioSpec{1, 48000},
                                 std::nullopt, true);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->output_path, (dir / "audio" / "s-1" / "recording-20260304-050607.mp3").string());
  EXPECT_TRUE(fs::is_directory(dir / "audio" / "s-1"));
  EXPECT_TRUE(plan->is_stopped);
  EXPECT_EQ(plan->mic_spec, (AudioSpec{1, 48000}));
  auto invalid = backup_output_path(dir.path(), "bad\xff", at, "ffmpeg", "", "", std::nullopt,
                                    std::nullopt, false);
  EXPECT_EQ(invalid, std::unexpected(std::string("Backup output path contains invalid UTF-8")));
}

}  // namespace
}  // namespace tavio::app::audio
