// The first-generation chunk's plan: whole-second starts, offsets by the time since the last
// chunk, missing files with their codes.

#include "app/audio/mixing/chunk_plan_v1.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;

TEST(PlanChunkV1, WholeSecondStartsAndOffsetsByTheElapsedTime) {
  testing::TempDir dir;
  const auto mic = dir.write_file("tmp/microphone_recorded.wav", "RIFF");
  const auto speaker = dir / "tmp" / "speaker_recorded.wav";
  const runtime::TimePoint start{100s};
  const ChunkOffsets offsets{12700ms, 3s, start};
  auto plan = plan_chunk_v1(mic, speaker, offsets, start + 4500ms, dir / "tmp", true);
  EXPECT_EQ(plan.job.mic_ss, "12");
  EXPECT_EQ(plan.job.speaker_ss, "3");
  EXPECT_EQ(plan.job.amix_duration, "shortest");
  EXPECT_EQ(plan.next.mic, 17200ms);
  EXPECT_EQ(plan.next.speaker, 7500ms);
  EXPECT_EQ(plan.next.chunk_start, start + 4500ms);
  EXPECT_TRUE(plan.job.mic_exists);
  EXPECT_FALSE(plan.job.speaker_exists);
  EXPECT_EQ(plan.errors, (std::vector<std::pair<std::string, std::string>>{
                             {"[Recording Error]: Speaker is empty", "AUDIO_SPEAKER_EMPTY"}}));
  EXPECT_TRUE(plan.job.output_path.starts_with((dir / "tmp" / "recording-").string()));

  // Before any session: no elapsed time, "first" mixing.
  auto none = plan_chunk_v1(mic, speaker, ChunkOffsets{}, start, dir / "tmp", false);
  EXPECT_EQ(none.job.mic_ss, "0");
  EXPECT_EQ(none.next.mic, 0s);
  EXPECT_EQ(none.job.amix_duration, "first");
}

}  // namespace
}  // namespace tavio::app::audio
