#pragma once
// The audio relay: one task for the life of the program that turns every frame of the device
// plugin's live audio into a level event, a backup block and chunk material. While no session is
// active the audio waits in the pre-buffer for the next start; while one is active it is cut
// into upload chunks of about 30 s (or 1,024,000 bytes) by the frames' timestamps.

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "app/session/online_session_events.h"
#include "app/session/online_session_state.h"
#include "plugins/quorvelle/actor/stream_processor.h"
#include "runtime/broadcast.h"

namespace tavio::app {

// Assumed when the timestamps cannot give a frame's duration.
inline constexpr std::uint64_t kFallbackBytesPerSecond = 32000;

// Ends when the broadcast closes; a lagging receiver logs what it lost and goes on.
boost::asio::awaitable<void> run_audio_relay(
    OnlineSessionEvents events, runtime::broadcast::Receiver<::tavio::quorvelle::AudioFrame> frames,
    QuorvelleOnlineSession session);

}  // namespace tavio::app
