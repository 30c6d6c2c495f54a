#pragma once
// The device manager's way to the stream processor of live audio: four requests (start, stop,
// pause, resume) on its bounded request queue, each answered through a one-shot reply. A
// request waits for room and for its answer without a time limit; a stream processor that is
// gone, or that drops a request unanswered, gives Internal("STREAM_PROCESSOR_ACTOR_CLOSED").

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "plugins/quorvelle/error/quorvelle_error.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace tavio::quorvelle {

// The stream processor's input queue of audio notifications.
inline constexpr std::size_t kStreamInputCapacity = 256;

// One audio notification's bytes on their way to the stream processor.
using AudioBytes = std::vector<std::uint8_t>;
using AudioSender = runtime::mpsc::Sender<AudioBytes>;

struct StreamProcessorCommand {
  struct Start {
    runtime::oneshot::Sender<std::expected<AudioSender, QuorvelleError>> reply;
  };
  struct Stop {
    runtime::oneshot::Sender<std::expected<void, QuorvelleError>> reply;
  };
  struct Pause {
    runtime::oneshot::Sender<std::expected<void, QuorvelleError>> reply;
  };
  struct Resume {
    runtime::oneshot::Sender<std::expected<void, QuorvelleError>> reply;
  };
  // Index = the request's value: 0 start, 1 stop, 2 pause, 3 resume.
  std::variant<Start, Stop, Pause, Resume> value;
};

class StreamProcessorHandle {
 public:
  using Queue = runtime::mpsc::Receiver<StreamProcessorCommand>;

  // A handle and the receiving end the stream processor reads.
  static std::pair<StreamProcessorHandle, Queue> channel(std::size_t capacity);

  // The sending end through which audio then reaches the stream processor.
  boost::asio::awaitable<std::expected<AudioSender, QuorvelleError>> start() const;
  boost::asio::awaitable<std::expected<void, QuorvelleError>> stop() const;
  boost::asio::awaitable<std::expected<void, QuorvelleError>> pause() const;
  boost::asio::awaitable<std::expected<void, QuorvelleError>> resume() const;

  // Every live audio packet lost on its way into this stream processor, since it was made;
  // shared by every copy of the handle.
  const std::shared_ptr<std::atomic<std::uint64_t>>& input_losses() const { return losses_; }

 private:
  explicit StreamProcessorHandle(runtime::mpsc::Sender<StreamProcessorCommand> tx)
      : tx_(std::move(tx)) {}
  runtime::mpsc::Sender<StreamProcessorCommand> tx_;
  std::shared_ptr<std::atomic<std::uint64_t>> losses_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

QuorvelleError stream_processor_closed();

enum class PushOutcome { queued, dropped };

// Hands one audio notification to the stream processor without waiting. A full input queue
// drops the bytes, which is no failure of the stream (`dropped`); a closed one gives
// Internal("STREAM_PROCESSOR_INPUT_CLOSED").
std::expected<PushOutcome, QuorvelleError> push_audio(AudioSender& sink, AudioBytes bytes);

// Counts the packets a full input queue drops and says so once per burst: when the next packet
// gets through again, or when the stream's sink is let go. Each drop is also added to `total`,
// when given, where the online session reads what its recording lost.
class AudioDropCounter {
 public:
  explicit AudioDropCounter(std::shared_ptr<std::atomic<std::uint64_t>> total = nullptr)
      : total_(std::move(total)) {}
  void note(PushOutcome outcome);
  void end_of_stream();
  std::uint64_t pending() const { return dropped_; }

 private:
  void report();
  std::uint64_t dropped_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> total_;
};

}  // namespace tavio::quorvelle
