#include "app/session/audio_relay.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app {

namespace {

constexpr const char* kRelayLog = "app::session::online_session";
constexpr auto kLevelInterval = std::chrono::milliseconds(50);
constexpr auto kStatsInterval = std::chrono::seconds(10);

std::uint64_t frame_duration_ms(const OnlineSessionState& state, std::uint64_t timestamp,
                                std::size_t length) {
  if (state.last_frame_ts && timestamp > *state.last_frame_ts)
    return timestamp - *state.last_frame_ts;
  return static_cast<std::uint64_t>(length) * 1000 / kFallbackBytesPerSecond;
}

void cut_chunk(OnlineSessionState& state) {
  UploadChunk chunk{.data = std::exchange(state.chunk_buffer, {}),
                    .index = state.next_chunk_index,
                    .duration_ms = std::exchange(state.chunk_buffer_ms, 0)};
  if (!state.chunk_tx) return;  // the stop has closed the queue
  const auto bytes = chunk.data.size();
  const auto duration_ms = chunk.duration_ms;
  auto queued = state.chunk_tx->try_send(std::move(chunk));
  if (queued) {
    TAVIO_INFO(kRelayLog, "online_session: chunk {} dispatched ({} bytes, {}s)",
               state.next_chunk_index, bytes, static_cast<double>(duration_ms) / 1000.0);
    ++state.next_chunk_index;
    return;
  }
  TAVIO_WARN(kRelayLog, "online_session: upload queue full, dropping chunk {}",
             state.next_chunk_index);
  state.last_error = "upload queue full";
}

void place_frame(OnlineSessionState& state, const tavio::quorvelle::AudioFrame& frame) {
  const auto timestamp = static_cast<std::uint64_t>(frame.timestamp_ms);
  const std::uint64_t d = frame_duration_ms(state, timestamp, frame.bytes.size());
  state.last_frame_ts = timestamp;
  state.last_frame_sequence = std::max(state.last_frame_sequence, frame.sequence);
  const std::string_view bytes(reinterpret_cast<const char*>(frame.bytes.data()),
                               frame.bytes.size());
  if (state.takes_audio()) {
    if (bytes.empty()) return;
    if (state.backup_writer) state.backup_writer->send_copy(std::string(bytes));
    state.chunk_buffer.append(bytes);
    state.chunk_buffer_ms += d;
    if (state.paused) return;
    if (state.chunk_buffer.size() >= state.max_chunk_bytes ||
        state.chunk_buffer_ms >= state.chunk_duration_ms)
      cut_chunk(state);
    return;
  }
  if (state.pre_buffer.size() + bytes.size() > kPreBufferCapBytes) {
    TAVIO_WARN(kRelayLog,
               "online_session: pre-configure buffer cap reached ({} bytes), dropping frame",
               state.pre_buffer.size());
    return;
  }
  if (state.pre_buffer.empty())
    TAVIO_DEBUG(kRelayLog, "online_session: first pre-buffer frame ({} bytes, ts={})", bytes.size(),
                frame.timestamp_ms);
  state.pre_buffer.append(bytes);
  state.pre_buffer_ms += d;
}

}  // namespace

boost::asio::awaitable<void> run_audio_relay(
    OnlineSessionEvents events, runtime::broadcast::Receiver<tavio::quorvelle::AudioFrame> frames,
    QuorvelleOnlineSession session) {
  std::uint64_t frames_seen = 0;
  std::uint64_t bytes_seen = 0;
  const auto started = runtime::now();
  auto stats_since = started;
  auto level_since = started - kLevelInterval;
  for (;;) {
    auto next = co_await frames.recv();
    if (!next) {
      if (next.error().is(runtime::ChannelError::Kind::lagged)) {
        TAVIO_WARN(kRelayLog, "online_session: raw audio tap lagged, dropped {} messages",
                   next.error().missed());
        // The frames are missing from the backup too: it is no complete copy of the recording.
        auto state = co_await session.inner->lock();
        if (state->takes_audio()) state->frames_lost += next.error().missed();
        if (state->takes_audio() && state->backup_writer) {
          state->backup_writer->note_lost_copies(next.error().missed());
        }
        continue;
      }
      TAVIO_INFO(kRelayLog, "online_session: raw audio channel closed");
      co_return;
    }
    const tavio::quorvelle::AudioFrame& frame = *next;
    if (frames_seen == 0)
      TAVIO_INFO(kRelayLog, "online_session: first audio frame received ({} bytes, ts={})",
                 frame.bytes.size(), frame.timestamp_ms);
    ++frames_seen;
    bytes_seen += frame.bytes.size();
    const auto now = runtime::now();
    if (now - stats_since >= kStatsInterval) {
      TAVIO_DEBUG(kRelayLog, "online_session: audio relay stats — {} frames, {} bytes total",
                  frames_seen, bytes_seen);
      stats_since = now;
    }
    if (now - level_since >= kLevelInterval) {
      events.audio_rms(tavio::quorvelle::pcm_u8_rms_level(frame.bytes));
      level_since = now;
    }
    auto state = co_await session.inner->lock();
    place_frame(*state, frame);
  }
}

}  // namespace tavio::app
