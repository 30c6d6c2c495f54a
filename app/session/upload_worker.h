#pragma once
// The two tasks of a configured session between the upload queue and the session state: the
// worker uploads the queued chunks one at a time, in order, and hands one outcome per chunk to
// the result handler, which counts them, records failures and asks the UI for a new token when
// the service refuses one with 401. The worker never touches the state.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "app/session/online_session_events.h"
#include "app/session/online_session_state.h"
#include "app/session/upload_chunk.h"
#include "app/session/upload_client.h"
#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::app {

inline constexpr std::size_t kUploadResultsCapacity = 64;

struct ChunkUploaded {
  std::uint64_t bytes = 0;
};
// Carries the whole chunk so that it can go out again with a new token.
struct ChunkUnauthorized {
  UploadChunk chunk;
  std::uint64_t token_generation = 0;  // of the client when the upload began
};
// The error's display form; the chunk itself is not kept.
struct ChunkFailed {
  std::string message;
};
using UploadOutcome = std::variant<ChunkUploaded, ChunkUnauthorized, ChunkFailed>;

// "12345 ms" as the float seconds the "duration" field carries.
float chunk_duration_secs(std::uint64_t duration_ms);

boost::asio::awaitable<void> run_upload_worker(UploadClient client,
                                               runtime::mpsc::Receiver<UploadChunk> chunks,
                                               runtime::mpsc::Sender<UploadOutcome> outcomes);

boost::asio::awaitable<void> run_upload_result_handler(
    OnlineSessionEvents events, QuorvelleOnlineSession session,
    runtime::mpsc::Receiver<UploadOutcome> outcomes);

struct SpawnedUploadWorker {
  runtime::mpsc::Sender<UploadChunk> chunk_tx;
  runtime::JoinHandle<void> worker_handle;
};

// Creates the upload queue and starts the worker on the current run time.
SpawnedUploadWorker spawn_upload_worker(UploadClient client,
                                        runtime::mpsc::Sender<UploadOutcome> outcomes);

}  // namespace tavio::app
