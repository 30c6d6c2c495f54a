// The newest chunk of a long recording costs what it costs in a short one: only the chunk's part
// of each working file is copied and mixed. Project: the last 30 s of a 2-hour recording;
// reference: the last 30 s of a 1-minute one. Both through planning, segment copies and a real
// FFmpeg mix. The 2-hour files are sparse up to their last minute, so the bench needs no
// gigabytes of disk; the chunk path never reads what lies before the chunk.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/audio/mixing/chunk_extraction.h"
#include "app/audio/mixing/chunk_plan.h"
#include "app/audio/mixing/wav_segment.h"
#include "bench/side_by_side.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace tavio::app::audio;

constexpr AudioSpec kMic{1, 48000};
constexpr AudioSpec kSpeaker{2, 48000};

// A working file of `seconds`, whose last minute holds a tone and the rest is a hole.
void write_working_file(const fs::path& path, const AudioSpec& spec, std::uint64_t seconds) {
  const std::uint64_t frame = spec.channels * 4u;
  const std::uint64_t frames = seconds * spec.sample_rate;
  const std::uint64_t tail = std::min<std::uint64_t>(frames, 60ull * spec.sample_rate);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string header = float_wav_header(spec, 0);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.seekp(static_cast<std::streamoff>(44 + (frames - tail) * frame));
  std::string audio;
  audio.reserve(tail * frame);
  for (std::uint64_t f = 0; f < tail; ++f) {
    const float v = 0.25f * static_cast<float>(std::sin(static_cast<double>(f) * 0.05));
    for (int c = 0; c < spec.channels; ++c) audio.append(reinterpret_cast<const char*>(&v), 4);
  }
  out.write(audio.data(), static_cast<std::streamsize>(audio.size()));
}

struct Recording {
  fs::path folder;
  ChunkSources sources;
  ChunkCursor cursor;

  Recording(const fs::path& root, std::string name, std::uint64_t seconds) : folder(root / name) {
    fs::create_directories(folder / "tmp");
    sources.state = ChunkRecorderState::Recording;
    sources.recording_uuid = name;
    sources.mic_path = folder / "tmp" / "microphone_recorded.wav";
    sources.speaker_path = folder / "tmp" / "speaker_recorded.wav";
    sources.mic_spec = kMic;
    sources.speaker_spec = kSpeaker;
    write_working_file(sources.mic_path, kMic, seconds);
    write_working_file(sources.speaker_path, kSpeaker, seconds);
    // Everything but the last 30 s was handed out already.
    cursor = {(seconds - 30) * kMic.sample_rate, (seconds - 30) * kSpeaker.sample_rate};
  }
};

void LastChunkOfTwoHoursAgainstOneMinute(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("tavio-bench-chunk-" + std::to_string(::getpid()));
  Recording long_one(root, "two-hours", 2 * 3600);
  Recording short_one(root, "one-minute", 60);
  tavio::runtime::Runtime rt(tavio::runtime::Runtime::Options{.worker_threads = 2});
  const FfmpegMixing mixing;
  tavio::bench::SideBySide compare(1, tavio::bench::SideBySide::Work::in_children);
  bool failed = false;
  auto chunk = [&](const Recording& recording) {
    ChunkPlan plan = plan_chunk(recording.sources, recording.cursor, recording.folder / "tmp",
                                mixing.runner.program());
    auto made = rt.block_on(execute_chunk_extraction_v2(mixing, std::move(plan)));
    if (!made) {
      state.SkipWithError(made.error().c_str());
      failed = true;
      return;
    }
    fs::remove(*made);
  };
  for (auto _ : state) {
    compare.round([&] { chunk(long_one); }, [&] { chunk(short_one); });
    if (failed) break;
  }
  compare.report(state);
  fs::remove_all(root);
}
BENCHMARK(LastChunkOfTwoHoursAgainstOneMinute)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
