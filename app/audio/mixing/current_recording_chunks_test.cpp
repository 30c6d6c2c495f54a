// Current-recording chunks: planned from the frames written, aligned by the start gap, handed
// out only once made, under the FFmpeg limit and deadline.

#include "app/audio/mixing/current_recording_chunks.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/audio/mixing/mixing_fixture_for_test.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using test::append_bytes;
using test::numbered_frames;
using test::working_wav_header;

constexpr AudioSpec kMic{1, 48000};
constexpr AudioSpec kSpeaker{2, 48000};

class FakeRecorder final : public ChunkRecorder {
 public:
  ChunkSources sources;
  awaitable<ChunkSources> chunk_sources() override { co_return sources; }
};

struct Recording {
  testing::TempDir dir;
  FakeRecorder recorder;
  std::uint64_t mic_written = 0;
  std::uint64_t speaker_written = 0;
  ChunkCursor cursor;  // what the plans below count as handed out

  explicit Recording(std::chrono::milliseconds gap = 0ms) {
    fs::create_directories(dir / "data" / "tmp");
    auto& s = recorder.sources;
    s.state = ChunkRecorderState::Recording;
    s.session_id = "session-1";
    s.recording_uuid = "uuid-1";
    s.mic_path = dir / "data" / "tmp" / "microphone_recorded.wav";
    s.speaker_path = dir / "data" / "tmp" / "speaker_recorded.wav";
    s.mic_spec = kMic;
    s.speaker_spec = kSpeaker;
    s.speaker_start_gap = gap;
    append_bytes(s.mic_path, working_wav_header(kMic));
    append_bytes(s.speaker_path, working_wav_header(kSpeaker, true));
  }
  // Both files grow by what the captures wrote; frames carry their own number.
  void write(std::uint64_t mic_frames, std::uint64_t speaker_frames) {
    append_bytes(recorder.sources.mic_path, numbered_frames(kMic, mic_written, mic_frames));
    append_bytes(recorder.sources.speaker_path,
                 numbered_frames(kSpeaker, speaker_written, speaker_frames));
    mic_written += mic_frames;
    speaker_written += speaker_frames;
  }
  ChunkPlan plan() const {
    return plan_chunk(recorder.sources, cursor, dir / "data" / "tmp", "ffmpeg");
  }
};

TEST(PlanChunk, FromTheFramesWrittenAlignedByTheStartGap) {
  Recording rec(500ms);
  rec.write(96000, 72000);  // 2 s of microphone; the computer's sound started 0.5 s later
  auto first = rec.plan();
  EXPECT_FALSE(first.is_final);
  EXPECT_EQ(first.mic.start_frame, 0u);
  EXPECT_EQ(first.mic.end_frame, 96000u);
  EXPECT_EQ(first.speaker.end_frame, 72000u);
  EXPECT_EQ(first.speaker.lead_frames, 24000u);  // its first half second is silence
  EXPECT_DOUBLE_EQ(first.duration_secs, 2.0);
  EXPECT_EQ(first.next_cursor, (ChunkCursor{96000, 72000}));
  EXPECT_TRUE(first.errors.empty());
  EXPECT_EQ(first.output_path.parent_path(), rec.dir / "data" / "tmp");
  EXPECT_TRUE(first.output_path.filename().string().starts_with("recording-"));
  EXPECT_NE(first.output_path, rec.plan().output_path);

  rec.cursor = first.next_cursor;
  // Paused: nothing written, nothing to hand out, however long the pause.
  rec.recorder.sources.state = ChunkRecorderState::Paused;
  auto paused = rec.plan();
  EXPECT_EQ(paused.duration_secs, 0.0);
  EXPECT_EQ(paused.next_cursor, first.next_cursor);

  // The computer's sound lags a little: its part ends where it has audio, nothing is skipped.
  rec.recorder.sources.state = ChunkRecorderState::Recording;
  rec.write(48000, 40000);
  auto lagging = rec.plan();
  EXPECT_EQ(lagging.mic.start_frame, 96000u);
  EXPECT_EQ(lagging.mic.end_frame, 144000u);
  EXPECT_EQ(lagging.speaker.start_frame, 72000u);
  EXPECT_EQ(lagging.speaker.end_frame, 112000u);
  EXPECT_EQ(lagging.speaker.lead_frames, 0u);

  // Ahead of the microphone's time line it is cut, and the rest comes later.
  rec.write(0, 20000);
  EXPECT_EQ(rec.plan().speaker.end_frame, 120000u);  // 3 s on the line is 2.5 s of its own

  // Stopped: each file to its end.
  rec.recorder.sources.state = ChunkRecorderState::Stopped;
  auto final_plan = rec.plan();
  EXPECT_TRUE(final_plan.is_final);
  EXPECT_EQ(final_plan.speaker.end_frame, 132000u);
}

TEST(PlanChunk, MissingOrEmptyFilesAreReportedMicrophoneFirst) {
  Recording rec;
  fs::remove(rec.recorder.sources.mic_path);
  std::ofstream(rec.recorder.sources.speaker_path, std::ios::trunc).close();
  auto plan = rec.plan();
  EXPECT_FALSE(plan.mic.exists);
  EXPECT_FALSE(plan.speaker.exists);
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"[Recording Error]: Microphone is empty",
                                                   "[Recording Error]: Speaker is empty"}));
  // Before the computer's sound has started, the microphone goes alone.
  Recording early(1000ms);
  early.write(14400, 0);
  auto alone = early.plan();
  EXPECT_EQ(alone.speaker.frames(), 0u);
  EXPECT_EQ(alone.speaker.lead_frames, 0u);
  EXPECT_DOUBLE_EQ(alone.duration_secs, 0.3);
}

// Stands in for FFmpeg: notes its arguments and copies its first input to the output, so the
// test can read the exact frames each chunk got.
fs::path copying_ffmpeg(const fs::path& dir) {
  return test::write_script(dir / "fake" / "ffmpeg",
                            "echo \"$@\" >> \"" + (dir / "fake" / "calls").string() + "\"\n"
                            "in=''; prev=''; out=''\n"
                            "for a in \"$@\"; do\n"
                            "  [ \"$prev\" = -i ] && [ -z \"$in\" ] && in=\"$a\"\n"
                            "  [ \"$a\" != -n ] && out=\"$a\"; prev=\"$a\"\n"
                            "done\n"
                            "cp \"$in\" \"$out\"");
}

struct Chunks {
  std::shared_ptr<FfmpegMixing> mixing = std::make_shared<FfmpegMixing>();
  std::vector<std::string> events;
  std::unique_ptr<CurrentRecordingChunks> chunks;

  explicit Chunks(const fs::path& data) {
    chunks = std::make_unique<CurrentRecordingChunks>(mixing, [data] { return data; });
  }
  std::expected<std::string, std::string> next(runtime::Runtime& rt, ChunkRecorder& recorder) {
    return rt.block_on([this, &recorder]() -> awaitable<std::expected<std::string, std::string>> {
      CurrentRecordingChunks::EmitError emit = [this](const std::string& m) { events.push_back(m); };
      co_return co_await chunks->next_chunk(recorder, std::move(emit));
    });
  }
};

TEST(CurrentRecordingChunks, ConsecutiveChunksCoverTheRecordingWithoutGapsOrOverlaps) {
  Recording rec(250ms);
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  Chunks chunks(rec.dir / "data");
  chunks.mixing->runner.executable = copying_ffmpeg(rec.dir.path());
  std::vector<float> heard;  // the microphone's frames, chunk after chunk, pre-roll skipped
  auto take = [&](const std::string& path) {
    // The fake copied the microphone's segment; the call's first "-ss" is its pre-roll.
    std::ifstream calls(rec.dir / "fake" / "calls");
    std::string line, last;
    while (std::getline(calls, line)) last = line;
    const auto ss = std::stod(last.substr(last.find("-ss ") + 4));
    auto frames = test::samples(path);
    const auto skip = static_cast<std::size_t>(std::llround(ss * 48000));
    heard.insert(heard.end(), frames.begin() + static_cast<std::ptrdiff_t>(skip), frames.end());
    EXPECT_FALSE(fs::exists(rec.dir / "data" / "tmp" / "ffmpeg_work") &&
                 !fs::is_empty(rec.dir / "data" / "tmp" / "ffmpeg_work"))
        << "segments are removed";
  };
  for (auto [mic, speaker] : {std::pair{30000, 18000}, std::pair{70000, 70000}, std::pair{0, 0},
                              std::pair{100, 5000}}) {
    rec.write(mic, speaker);
    auto made = chunks.next(rt, rec.recorder);
    ASSERT_TRUE(made) << made.error();
    if (mic > 0) take(*made);
  }
  rec.write(12345, 30000);
  rec.recorder.sources.state = ChunkRecorderState::Stopped;
  auto last = chunks.next(rt, rec.recorder);
  ASSERT_TRUE(last) << last.error();
  take(*last);
  ASSERT_EQ(heard.size(), rec.mic_written);
  for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<float>(i)) << i;
  EXPECT_TRUE(chunks.events.empty());
}

TEST(CurrentRecordingChunks, RealFfmpegChunksDecodeBackToTheWholeRecording) {
  Recording rec(1000ms);
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  Chunks chunks(rec.dir / "data");
  std::int64_t decoded = 0;
  const std::vector<std::pair<int, int>> steps{{72000, 24000}, {96000, 96000}, {48000, 52000}};
  for (auto [mic, speaker] : steps) {
    append_bytes(rec.recorder.sources.mic_path, test::tone_frames(kMic, mic));
    append_bytes(rec.recorder.sources.speaker_path, test::tone_frames(kSpeaker, speaker));
    rec.mic_written += mic;
    auto made = chunks.next(rt, rec.recorder);
    ASSERT_TRUE(made) << made.error();
    const auto chunk = test::decode(*made);
    EXPECT_EQ(chunk.sample_rate, 48000);
    EXPECT_EQ(chunk.channels, 2);
    decoded += chunk.frames;
  }
  rec.recorder.sources.state = ChunkRecorderState::Stopped;
  auto last = chunks.next(rt, rec.recorder);
  ASSERT_TRUE(last) << last.error();
  decoded += test::decode(*last).frames;
  // The final chunk holds the computer's sound the microphone had not reached yet.
  EXPECT_EQ(decoded, static_cast<std::int64_t>(rec.mic_written) + 4000);
}

TEST(CurrentRecordingChunks, AFailedChunksAudioIsOfferedAgain) {
  Recording rec;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  Chunks chunks(rec.dir / "data");
  chunks.mixing->runner.executable =
      test::write_script(rec.dir / "broken" / "ffmpeg", "echo '[error] Conversion failed!' >&2; exit 1");
  rec.write(48000, 48000);
  testing::LogCapture logs;
  auto failed = chunks.next(rt, rec.recorder);
  EXPECT_EQ(failed, std::unexpected(std::string("FFmpeg exited with code 1: [error] Conversion failed!")));
  EXPECT_TRUE(logs.contains("FFmpeg error: [error] Conversion failed!"));

  // The next chunk holds the failed one's audio too.
  chunks.mixing->runner.executable = copying_ffmpeg(rec.dir.path());
  rec.write(4800, 4800);
  auto made = chunks.next(rt, rec.recorder);
  ASSERT_TRUE(made) << made.error();
  auto frames = test::samples(*made);
  ASSERT_EQ(frames.size(), 52800u);
  EXPECT_EQ(frames.front(), 0.0f);
  rec.write(100, 100);
  made = chunks.next(rt, rec.recorder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(test::samples(*made).size(), 48000u + 100);  // a second of overlap, then the new frames

  // A new recording (files emptied, new identity) starts from its first frame.
  std::ofstream(rec.recorder.sources.mic_path, std::ios::trunc) << working_wav_header(kMic);
  std::ofstream(rec.recorder.sources.speaker_path, std::ios::trunc) << working_wav_header(kSpeaker);
  rec.mic_written = rec.speaker_written = 0;
  rec.recorder.sources.recording_uuid = "uuid-2";
  rec.write(300, 300);
  made = chunks.next(rt, rec.recorder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(test::samples(*made).size(), 300u);
}

TEST(CurrentRecordingChunks, MissingFilesRaiseErrorEventsAndTheSpecIsNeededForACopy) {
  Recording rec;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  Chunks chunks(rec.dir / "data");
  chunks.mixing->runner.executable = copying_ffmpeg(rec.dir.path());
  rec.write(4800, 0);
  fs::remove(rec.recorder.sources.speaker_path);
  auto made = chunks.next(rt, rec.recorder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(chunks.events, std::vector<std::string>{"[Recording Error]: Speaker is empty"});

  rec.write(4800, 0);
  rec.recorder.sources.mic_spec.reset();
  auto no_spec = chunks.next(rt, rec.recorder);
  EXPECT_EQ(no_spec, std::unexpected(std::string("mic AudioSpec unavailable for segment copy")));
}

TEST(CurrentRecordingChunks, WithoutAWorkFolderFfmpegReadsTheWorkingFiles) {
  Recording rec;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  Chunks chunks(rec.dir / "data");
  chunks.mixing->runner.executable = copying_ffmpeg(rec.dir.path());
  rec.dir.write_file("data/tmp/ffmpeg_work", "a file in the way");
  rec.write(4800, 4800);
  testing::LogCapture logs;
  auto made = chunks.next(rt, rec.recorder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(logs.contains("[execute_chunk_extraction_v2] Failed to create temp directory: "));
  std::ifstream calls(rec.dir / "fake" / "calls");
  std::string line;
  std::getline(calls, line);
  EXPECT_NE(line.find("-ss 0.000 -i " + rec.recorder.sources.mic_path.string() + " -ss 0.000 -i " +
                      rec.recorder.sources.speaker_path.string()),
            std::string::npos)
      << line;
}

// Waits (real time) until `count` fake FFmpegs have started.
bool wait_for_starts(const fs::path& marks, std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(marks, ec), end; !ec && it != end; it.increment(ec)) ++n;
    if (n >= count) return n == count;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ExecuteChunkExtraction, ADeadlineKillsFfmpegAndAThirdRunWaitsForAPermit) {
  testing::TempDir dir;
  // Real time: FFmpeg runs on the blocking pool, which holds virtual time still while it runs.
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 2});
  FfmpegMixing mixing;
  // Long enough that the second start and the check below fit in it on a loaded machine: the
  // first run's time-out frees a permit, and a third start then would be no fault.
  mixing.deadline = 3s;
  fs::create_directories(dir / "marks");
  // The first two hang; a third fails at once.
  const std::string marks = (dir / "marks").string();
  mixing.runner.executable = test::write_script(
      dir / "slow" / "ffmpeg", "n=$(ls \"" + marks + "\" | wc -l); touch \"" + marks +
                                   "/$$\"; [ \"$n\" -ge 2 ] && exit 1; exec sleep 600");
  std::vector<Recording> recordings(3);
  std::vector<runtime::JoinHandle<std::expected<std::string, std::string>>> runs;
  testing::LogCapture logs;
  for (auto& rec : recordings) {
    rec.write(4800, 4800);
    ChunkPlan plan = rec.plan();
    runs.push_back(rt.spawn(execute_chunk_extraction_v2(mixing, std::move(plan))));
  }
  ASSERT_TRUE(wait_for_starts(dir / "marks", 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(wait_for_starts(dir / "marks", 2)) << "a third FFmpeg ran beside two";

  // Which two of the three runs took the permits first is the workers' race, not the test's.
  const auto timed_out = std::unexpected(std::string("FFmpeg chunk extraction timed out after 3s"));
  const auto refused = std::unexpected(std::string("FFmpeg exited with code 1"));
  int timeouts = 0;
  int failures = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto outcome = rt.block_on(runs[i].join());
    ASSERT_TRUE(outcome);
    if (*outcome == timed_out) {
      ++timeouts;
      const auto work = recordings[i].dir / "data" / "tmp" / "ffmpeg_work";
      EXPECT_TRUE(fs::is_empty(work)) << "segments are removed after a time-out";
    } else {
      EXPECT_EQ(*outcome, refused);
      ++failures;
    }
  }
  EXPECT_EQ(timeouts, 2);
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(wait_for_starts(dir / "marks", 3));
  EXPECT_TRUE(logs.contains("[execute_chunk_extraction_v2] Killing timed-out FFmpeg process (pid: "));
  EXPECT_TRUE(logs.contains("[execute_chunk_extraction_v2] FFmpeg timed out after 3s"));
  EXPECT_FALSE(logs.contains("had already exited"));
}

}  // namespace
}  // namespace tavio::app::audio
