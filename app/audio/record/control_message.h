#pragma once
// The message of a capture's control channel (a broadcast channel of capacity 32): every
// receiver — the producer, the WAV writer, the visualiser — gets its own copy. Play and Pause
// carry a ControlAck shared by all copies: whoever first takes the one-shot sender out of it
// answers; a sender released unanswered tells the waiting side that no answer will come.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/audio/record/record_error.h"
#include "app/audio/record/writer_stats.h"
#include "runtime/async_mutex.h"
#include "runtime/broadcast.h"
#include "runtime/oneshot.h"

namespace tavio::app::audio {

inline constexpr std::size_t kControlChannelCapacity = 32;

template <typename T>
using AckSlot = std::shared_ptr<runtime::AsyncMutex<std::optional<runtime::oneshot::Sender<T>>>>;

using ControlAnswer = std::expected<void, RecordError>;
using ControlAck = AckSlot<ControlAnswer>;
using StatsAck = AckSlot<WriterStatsSnapshot>;

// A fresh slot around a new one-shot sender, and the receiver of its answer.
template <typename T>
std::pair<AckSlot<T>, runtime::oneshot::Receiver<T>> make_ack_slot() {
  auto [tx, rx] = runtime::oneshot::channel<T>();
  auto slot = std::make_shared<runtime::AsyncMutex<std::optional<runtime::oneshot::Sender<T>>>>(
      std::optional<runtime::oneshot::Sender<T>>(std::move(tx)));
  return {std::move(slot), std::move(rx)};
}

struct ControlMessage {
  struct Play {
    ControlAck ack;
  };
  struct Pause {
    ControlAck ack;
  };
  struct Stop {};
  struct GetStats {
    StatsAck ack;
  };
  struct IntegrityFailure {
    std::string reason;
  };
  std::variant<Play, Pause, Stop, GetStats, IntegrityFailure> value;
};

using ControlSender = runtime::broadcast::Sender<ControlMessage>;
using ControlReceiver = runtime::broadcast::Receiver<ControlMessage>;

// The next message for this receiver (its own copy), lagged(n) when it fell behind, or closed
// once every sender is gone and it has read everything.
boost::asio::awaitable<std::expected<ControlMessage, runtime::ChannelError>> receive_control_message(
    ControlReceiver& receiver);

}  // namespace tavio::app::audio
