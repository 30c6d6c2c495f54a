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

#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "runtime/clock.h"
#include "runtime/notify.h"

namespace tavio::quorvelle {

// Packets held for a stream that is about to start: one input queue's worth.
inline constexpr std::size_t kLiveAudioWaitingCapacity = kStreamInputCapacity;

class LiveAudioPath {
 public:
  // `losses` accumulates every packet lost here; none: a counter of the road's own.
  explicit LiveAudioPath(std::shared_ptr<std::atomic<std::uint64_t>> losses = nullptr);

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

  // The end of a stream, which the recorder sends until it has acted on the stop: the notify
  // task reports the recorder's "MCU&STO" here in the link's order, after every packet that came
  // before it, so once it is in, those packets are all in the stream's input.
  void expect_stop_report();
  void stop_reported();
  // True once the report came after expect_stop_report(); false when `wait` passed first.
  boost::asio::awaitable<bool> stop_report(runtime::Duration wait);
  // The recorder never said it stopped: what it sent after the stream's end is unknown, so the
  // stream counts as one that lost packets.
  void count_unconfirmed_end();

  // The recorder's reports of its recording, as the notify task sees them in the link's order:
  // its start and file-name reports name the recording, its stop report ends the wait above.
  // Each such report gets a number (from 1; 0 for any other text), which the actor's handling of
  // the text later hands to settled().
  std::uint64_t note_report(std::string_view text);
  // The name of the recording since forget_recording_name(), as the recorder reported it.
  std::optional<std::string> recording_name() const;
  // A new recording is about to be asked for: a name reported from now on is its name.
  void forget_recording_name();
  // A stop that took the recorder's stop report has settled every report up to it: the actor
  // does not act on those reports again when it reaches their texts.
  void settle_reports_through_stop();
  bool settled(std::uint64_t report) const;

  // After a stop the recorder did not confirm, packets that come with no stream open are the
  // stopped recording's and no session's: counted as lost until end_unstreamed_losses().
  void count_unstreamed_as_lost();
  // What was counted since count_unstreamed_as_lost(); counting ends.
  std::uint64_t end_unstreamed_losses();

 private:
  void deliver(AudioBytes bytes);

  mutable std::mutex mutex_;
  std::optional<AudioSender> input_;
  bool armed_ = false;
  std::vector<AudioBytes> waiting_;
  AudioDropCounter drops_;
  std::shared_ptr<std::atomic<std::uint64_t>> losses_;
  bool stop_reported_ = false;
  runtime::Notify stop_report_;
  std::uint64_t reports_ = 0;
  std::uint64_t stop_report_number_ = 0;
  std::uint64_t settled_through_ = 0;
  std::optional<std::string> recording_name_;
  bool unstreamed_lost_counting_ = false;
  std::uint64_t unstreamed_lost_ = 0;
};

}  // namespace tavio::quorvelle
