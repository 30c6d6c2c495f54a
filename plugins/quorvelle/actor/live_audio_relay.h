#pragma once
// The live link's road for the recorder's audio to the stream processor. The notify task hands
// every audio packet to it itself, so neither a busy device-manager actor nor a recorder text
// waiting for room in the actor's queue holds live audio back; the actor only decides whether a
// stream runs, by arming the road before the recorder is asked to record and attaching (or
// letting go) the stream processor's input.
//
// While armed without an input, packets wait here, up to one input queue's worth, so the
// recorder's first packets are not lost to the start's own round trip. Every packet the road
// loses while a stream runs or is armed (an input queue or the waiting room full) is counted
// for the session and reported once per burst.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/actor/recorder_account.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"

namespace tavio::quorvelle {

// Packets held for a stream that is about to start: one input queue's worth.
inline constexpr std::size_t kLiveAudioWaitingCapacity = kStreamInputCapacity;

class LiveAudioRelay {
 public:
  // `losses` accumulates every packet lost here; none: a counter of the road's own.
  explicit LiveAudioRelay(std::shared_ptr<std::atomic<std::uint64_t>> losses = nullptr,
                          std::shared_ptr<RecorderAccount> account = nullptr);

  // A stream is about to start: from now on packets wait for the input.
  void arm();
  // The running stream's input; packets that waited go first, in order.
  void attach(AudioSender input);
  // No stream runs any more (or the start failed): what waited is let go, and the input is
  // handed back, so that the caller decides when the stream sees its input close.
  std::optional<AudioSender> detach();
  // True while an input is attached.
  bool streaming() const;

  // Never waits. Packets that come while no stream runs or is armed are not wanted.
  void push(AudioBytes bytes);

  // The link's account of what the recorder is doing: a packet that finds no stream open is
  // counted there, and lost against a session's recording when it is one's.
  const std::shared_ptr<RecorderAccount>& account() const { return account_; }

 private:
  void deliver(AudioBytes bytes);

  mutable std::mutex mutex_;
  std::optional<AudioSender> input_;
  bool armed_ = false;
  std::vector<AudioBytes> waiting_;
  AudioDropCounter drops_;
  std::shared_ptr<std::atomic<std::uint64_t>> losses_;
  std::shared_ptr<RecorderAccount> account_;
};

}  // namespace tavio::quorvelle
