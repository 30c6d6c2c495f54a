#pragma once
// A recording that arrived as numbered chunk files: open a segment-transcription recording on
// the session (or reuse the live phase's, or an earlier task's), send every chunk in list order
// that the recording does not hold yet, close it, set the session's duration and creation time,
// and trigger the note.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/session_creation_engine/engine_context.h"
#include "app/session_creation_engine/session_task.h"
#include "app/session_creation_engine/token_gate.h"

namespace tavio::app::engine {

struct ChunkedTaskInput {
  std::string task_id;
  std::string session_id;
  std::vector<ChunkFile> chunks;
  std::optional<std::string> existing_recording_id;
  // Chunks existing_recording_id holds already; ignored when a new recording is started.
  std::set<std::uint64_t> answered_chunks;
  ChunkedProgress progress;
  std::optional<std::string> recording_timestamp;
  std::uint32_t processed = 0;
  std::uint32_t received = 0;
};

boost::asio::awaitable<TaskOutcome> process_chunked_task(const EngineContext& context,
                                                         const TokenGate& gate,
                                                         ChunkedTaskInput input);

// The chunks' durations summed in single precision, rounded half away from zero, saturated.
std::uint64_t total_chunk_seconds(const std::vector<ChunkFile>& chunks);

}  // namespace tavio::app::engine
