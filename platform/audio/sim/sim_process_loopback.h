#pragma once
// Simulated per-process loopback: scripted opening outcomes (a failure at any stage, or an
// activation that never completes), scripted packets, silence and read failures. With nothing
// scripted a capture has no packets and waits like a quiet process.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

#include "platform/audio/process_loopback.h"

namespace tavio::platform::audio::sim {

class SimProcessLoopbackClient final
    : public ProcessLoopbackClient,
      public std::enable_shared_from_this<SimProcessLoopbackClient> {
 public:
  struct Packet {
    std::vector<std::byte> bytes;
    bool silent = false;
  };
  struct SizeError {
    std::string text;
  };
  struct ReadError {
    std::string text;
  };
  using Step = std::variant<Packet, SizeError, ReadError>;

  // The next open fails at `stage`.
  void fail_next_open(LoopbackSetupStage stage, std::string text);
  // The next open takes three times the target's activation time.
  void hang_next_activation();
  void fail_next_start(std::string text);
  // Steps every capture (now open or opened later) consumes in order.
  void push(Step step);
  // Float samples as little-endian bytes.
  static std::vector<std::byte> bytes_of(const std::vector<float>& samples);

  std::size_t opened() const;
  std::size_t started() const;
  std::size_t stopped() const;
  std::size_t pending_steps() const;
  // Times a capture asked for a packet and found the script empty: once this moves after the
  // last push, the capture has dealt with every scripted packet.
  std::size_t empty_polls() const;
  std::vector<LoopbackTarget> targets() const;

  std::expected<std::unique_ptr<ProcessLoopbackCapture>, LoopbackSetupFailure> open(
      const LoopbackTarget& target) override;

 private:
  friend class SimLoopbackCapture;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<LoopbackSetupFailure> next_failure_;
  bool hang_ = false;
  std::optional<std::string> start_failure_;
  std::deque<Step> steps_;
  std::size_t opened_ = 0;
  std::size_t started_ = 0;
  std::size_t stopped_ = 0;
  std::size_t empty_polls_ = 0;
  std::vector<LoopbackTarget> targets_;
};

}  // namespace tavio::platform::audio::sim
