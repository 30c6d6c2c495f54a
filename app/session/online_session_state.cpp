#include "app/session/online_session_state.h"

#include <optional>
#include <vector>

#include "base/log.h"

namespace tavio::app {

namespace {
constexpr const char* kStateLog = "app::session::online_session";
}

void OnlineSessionState::reset() {
  chunk_tx.reset();
  worker_handle.reset();
  const auto sequence = last_frame_sequence;
  *this = OnlineSessionState{};
  last_frame_sequence = sequence;
}

OnlineSessionStatus OnlineSessionState::status() const {
  return OnlineSessionStatus{.session_id = session_id,
                             .recording_id = recording_id,
                             .is_active = is_active,
                             .is_stopping = is_stopping,
                             .bytes_uploaded = bytes_uploaded,
                             .chunks_uploaded = chunks_uploaded,
                             .last_error = last_error};
}

boost::asio::awaitable<std::optional<runtime::AsyncMutex<>::Guard>> arrival_turn(
    runtime::AsyncMutex<>& arrivals, runtime::LockPlace place) {
  if (!place) co_return std::nullopt;
  // Named first: g++ 12 destroys temporaries of a co_await twice.
  auto locking = arrivals.lock(std::move(place));
  co_return co_await std::move(locking);
}

boost::asio::awaitable<OnlineSessionStatus> QuorvelleOnlineSession::status(
    runtime::LockPlace place) const {
  auto waiting = arrival_turn(*arrivals, std::move(place));
  auto turn = co_await std::move(waiting);
  auto state = co_await inner->lock();
  co_return state->status();
}

boost::asio::awaitable<void> QuorvelleOnlineSession::refresh_token(std::string token,
                                                                   runtime::LockPlace place) const {
  auto waiting = arrival_turn(*arrivals, std::move(place));
  auto turn = co_await std::move(waiting);
  auto gate = co_await refresh_gate->lock();
  {
    auto state = co_await inner->lock();
    if (state->upload_client) state->upload_client->set_token(token);
    state->token = std::move(token);
    state->token_requested = false;
  }
  // The token is in: what arrived after this refresh need not wait for its resend.
  turn.reset();
  co_await resend_parked();
}

boost::asio::awaitable<void> QuorvelleOnlineSession::resend_parked_chunks() const {
  auto gate = co_await refresh_gate->lock();
  co_await resend_parked();
}

boost::asio::awaitable<void> QuorvelleOnlineSession::resend_parked() const {
  std::deque<UploadChunk> parked;
  std::optional<runtime::mpsc::Sender<UploadChunk>> sender;
  {
    auto state = co_await inner->lock();
    parked = std::exchange(state->parked_chunks, {});
    if (parked.empty() || !state->chunk_tx) {
      // Without a queue the parked chunks have nowhere to go.
      if (!state->token_requested) state->paused = false;
      co_return;
    }
    sender = *state->chunk_tx;
  }
  // Outside the lock: the result handler must keep applying outcomes while this waits for room,
  // or the worker would stall on a full results queue and never free a place.
  bool lost = false;
  while (!parked.empty()) {
    auto chunk = std::move(parked.front());
    parked.pop_front();
    if (lost) continue;
    auto sent = co_await sender->send(std::move(chunk));
    if (!sent) {
      TAVIO_WARN(kStateLog, "online_session: retry send failed after token refresh (queue full)");
      lost = true;
    }
  }
  sender.reset();
  auto state = co_await inner->lock();
  if (lost) state->last_error = "retry send failed";
  // A refusal of the new token meanwhile opened a new episode, which keeps chunking paused.
  if (!state->token_requested) state->paused = false;
}

}  // namespace tavio::app
