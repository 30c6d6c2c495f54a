#pragma once
// The first-generation chunk: FFmpeg reads the working files themselves from the whole seconds
// already handed out, to their end. Planned and made while the recorder lock is held; the
// offsets move only once the chunk was made.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/mixing/mixing_jobs.h"
#include "runtime/clock.h"

namespace tavio::app::audio {

struct ChunkOffsets {
  runtime::Duration mic{};
  runtime::Duration speaker{};
  std::optional<runtime::TimePoint> chunk_start;
};

struct ChunkPlanV1 {
  ChunkJobV1 job;
  // The offsets once this chunk has been handed out.
  ChunkOffsets next;
  // {message, error_code} of the "ERROR" events for missing working files.
  std::vector<std::pair<std::string, std::string>> errors;
};

ChunkPlanV1 plan_chunk_v1(const std::filesystem::path& mic_path,
                          const std::filesystem::path& speaker_path, const ChunkOffsets& offsets,
                          runtime::TimePoint now, const std::filesystem::path& tmp_folder,
                          bool should_use_smallest);

}  // namespace tavio::app::audio
