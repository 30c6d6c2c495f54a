/*
 * Uploads a session's audio chunks in the background and applies the results to the session's
 * state. The worker takes chunks from one channel, uploads them one at a time and puts an outcome
 * for each on a second channel. The result handler reads that channel and, holding the session
 * lock, updates the totals, raises events and parks chunks refused with a 401. A parked chunk is
 * either sent again at once or waits for a new token, which is requested only once at a time. Both
 * loops end when their channel yields nothing more.
 */
#include "app/session/upload_worker.h"

#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app {

namespace {
constexpr const char* kUploadWorkerLog = "app::session::online_session";

// Joins the call operators of several lambdas so that std::visit picks one by the outcome's type.
// An outcome type without a matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

// The conversion comes before the division, which keeps the fraction: 12345 gives 12.345, where
// integer division would give 12.
float chunk_duration_secs(std::uint64_t duration_ms) {
  return static_cast<float>(duration_ms) / 1000.0f;
}

boost::asio::awaitable<void> run_upload_worker(UploadClient client,
                                               runtime::mpsc::Receiver<UploadChunk> chunks,
                                               runtime::mpsc::Sender<UploadOutcome> outcomes) {
  for (;;) {
    auto next = co_await chunks.recv();
    if (!next) break;
    UploadChunk chunk = std::move(*next);
    TAVIO_DEBUG(kUploadWorkerLog, "online_session: worker processing chunk {} ({} bytes)",
                chunk.index, chunk.data.size());
    const std::uint64_t bytes = chunk.data.size();
    // Read before the upload starts. If a token arrives during the upload, the count goes from,
    // say, 0 to 1, and a 401 reported with 0 is recognised as a refusal of the old token. Read
    // afterwards, it would look like a refusal of the new one.
    const std::uint64_t generation = client.token_generation();
    // The data stays here: a refused chunk must survive its upload to be parked.
    auto upload =
        client.upload_chunk(chunk.data, chunk.index, chunk_duration_secs(chunk.duration_ms));
    auto uploaded = co_await std::move(upload);
    UploadOutcome outcome;
    if (uploaded) {
      outcome = ChunkUploaded{bytes};
    } else if (uploaded.error().kind() == OnlineSessionError::Kind::auth) {
      TAVIO_WARN(kUploadWorkerLog, "online_session: chunk {} got 401, parking for token refresh",
                 chunk.index);
      outcome = ChunkUnauthorized{std::move(chunk), generation};
    } else {
      // The outcome carries the full message; only the log line has the answer body withheld.
      const std::string message = uploaded.error().display();
      TAVIO_WARN(kUploadWorkerLog, "online_session: chunk upload failed: {}",
                 without_body(message));
      outcome = ChunkFailed{message};
    }
    // A handler that is gone loses the outcome; the uploads go on.
    (void)co_await outcomes.send(std::move(outcome));
  }
  TAVIO_INFO(kUploadWorkerLog, "online_session: upload worker exited");
}

boost::asio::awaitable<void> run_upload_result_handler(
    OnlineSessionEvents events, QuorvelleOnlineSession session,
    runtime::mpsc::Receiver<UploadOutcome> outcomes) {
  for (;;) {
    auto next = co_await outcomes.recv();
    if (!next) break;
    // The lock is held until the end of this pass, so the totals passed to an event are those just
    // written.
    auto state = co_await session.inner->lock();
    std::visit(Overloaded{
                   [&](ChunkUploaded& done) {
                     state->bytes_uploaded += done.bytes;
                     state->chunks_uploaded += 1;
                     // A success clears the error left by an earlier chunk.
                     state->last_error.reset();
                     TAVIO_INFO(kUploadWorkerLog,
                                "online_session: upload success — total {} chunks, {} bytes",
                                state->chunks_uploaded, state->bytes_uploaded);
                     events.uploading(state->bytes_uploaded, state->chunks_uploaded);
                   },
                   [&](ChunkFailed& failed) {
                     TAVIO_WARN(kUploadWorkerLog, "online_session: chunk upload failed: {}",
                                without_body(failed.message));
                     state->last_error = failed.message;
                     events.upload_failed(failed.message);
                   },
                   [&](ChunkUnauthorized& refused) {
                     state->parked_chunks.push_back(std::move(refused.chunk));
                     state->paused = true;
                     state->last_error = "auth token expired";
                     // Without a client in the state there is no newer token to compare with, so
                     // the refusal counts as one of the current token.
                     const bool refused_old_token =
                         state->upload_client &&
                         refused.token_generation < state->upload_client->token_generation();
                     if (refused_old_token && !state->token_requested) {
                       // The upload began before the newest token arrived: send it again with
                       // that token instead of asking the UI for yet another one.
                       runtime::Runtime::current()->spawn_detached(session.resend_parked_chunks(),
                                                                   "online_session resend");
                     } else if (!state->token_requested) {
                       // Later refusals find the flag set and only park their chunk, so the UI is
                       // not asked again while a request is open.
                       state->token_requested = true;
                       events.token_refresh_needed();
                     }
                   },
               },
               *next);
  }
  TAVIO_INFO(kUploadWorkerLog, "online_session: result handler exited");
}

// The caller keeps the sending end of the chunk queue and the worker's handle. The worker's client
// shares its token with the other copies, so a refreshed token reaches it without a restart.
SpawnedUploadWorker spawn_upload_worker(UploadClient client,
                                        runtime::mpsc::Sender<UploadOutcome> outcomes) {
  auto [chunk_tx, chunk_rx] = runtime::mpsc::channel<UploadChunk>(kUploadQueueCapacity);
  auto handle = runtime::Runtime::current()->spawn(
      run_upload_worker(std::move(client), std::move(chunk_rx), std::move(outcomes)));
  return SpawnedUploadWorker{std::move(chunk_tx), std::move(handle)};
}

}  // namespace tavio::app
