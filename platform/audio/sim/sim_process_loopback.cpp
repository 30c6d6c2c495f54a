/*
 * Plays a scripted queue of packets and errors to loopback captures. The client owns the queue,
 * the one-shot failures and the counters, all under one mutex, and each capture works on that
 * shared state through a pointer to the client. A reader asks `next_packet_size()`, which looks at
 * the front step, and then calls `read_packet()`, which removes it. On an empty queue it can block
 * in `wait_for_audio()` until a push or the timeout.
 */
#include "platform/audio/sim/sim_process_loopback.h"

#include <cstring>
#include <thread>
#include <utility>

namespace tavio::platform::audio::sim {

// Captures of one client share its queue, so a step taken by one is gone for the others. The
// shared pointer keeps the client alive as long as a capture exists.
class SimLoopbackCapture final : public ProcessLoopbackCapture {
 public:
  explicit SimLoopbackCapture(std::shared_ptr<SimProcessLoopbackClient> client)
      : client_(std::move(client)) {}

  std::expected<void, std::string> start() override {
    std::lock_guard lock(client_->mu_);
    // The exchange clears the failure as it is read, so it hits a single start, and that start is
    // not counted.
    if (auto failure = std::exchange(client_->start_failure_, std::nullopt)) {
      return std::unexpected(std::move(*failure));
    }
    ++client_->started_;
    return {};
  }
  void stop() override {
    std::lock_guard lock(client_->mu_);
    ++client_->stopped_;
  }
  std::expected<std::uint32_t, std::string> next_packet_size() override {
    std::lock_guard lock(client_->mu_);
    auto& steps = client_->steps_;
    if (steps.empty()) {
      ++client_->empty_polls_;
      return 0u;
    }
    // A size error is removed here, since the caller gets no packet to go and read. Other steps
    // stay queued for `read_packet()`.
    if (auto* error = std::get_if<SimProcessLoopbackClient::SizeError>(&steps.front())) {
      // The text is moved out before `pop_front()` destroys the step that holds it.
      std::string text = std::move(error->text);
      steps.pop_front();
      client_->cv_.notify_all();
      return std::unexpected(std::move(text));
    }
    if (auto* packet = std::get_if<SimProcessLoopbackClient::Packet>(&steps.front())) {
      // Rounds up to whole frames: one byte more than a full frame counts as two.
      return static_cast<std::uint32_t>((packet->bytes.size() + kLoopbackFrameBytes - 1) /
                                        kLoopbackFrameBytes);
    }
    // The front step is a read error. Reporting one frame makes the caller go on to
    // `read_packet()`, where the error comes out.
    return 1u;
  }
  std::expected<LoopbackPacket, std::string> read_packet() override {
    std::lock_guard lock(client_->mu_);
    auto& steps = client_->steps_;
    if (steps.empty()) return LoopbackPacket{};
    auto step = std::move(steps.front());
    steps.pop_front();
    client_->cv_.notify_all();
    if (auto* error = std::get_if<SimProcessLoopbackClient::ReadError>(&step)) {
      return std::unexpected(std::move(error->text));
    }
    if (auto* packet = std::get_if<SimProcessLoopbackClient::Packet>(&step)) {
      return LoopbackPacket{std::move(packet->bytes), packet->silent};
    }
    // Reached when a size error is at the front and the caller did not ask for the size first; the
    // step is used up all the same.
    return std::unexpected(std::string("no packet"));
  }
  void wait_for_audio(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(client_->mu_);
    // Returns at once if steps are already queued. A timeout looks the same to the caller, who has
    // to ask for the size again.
    client_->cv_.wait_for(lock, timeout, [&] { return !client_->steps_.empty(); });
  }

 private:
  std::shared_ptr<SimProcessLoopbackClient> client_;
};

void SimProcessLoopbackClient::fail_next_open(LoopbackSetupStage stage, std::string text) {
  std::lock_guard lock(mu_);
  next_failure_ = LoopbackSetupFailure{stage, std::move(text)};
}

void SimProcessLoopbackClient::hang_next_activation() {
  std::lock_guard lock(mu_);
  hang_ = true;
}

void SimProcessLoopbackClient::fail_next_start(std::string text) {
  std::lock_guard lock(mu_);
  start_failure_ = std::move(text);
}

void SimProcessLoopbackClient::push(Step step) {
  std::lock_guard lock(mu_);
  steps_.push_back(std::move(step));
  cv_.notify_all();
}

std::vector<std::byte> SimProcessLoopbackClient::bytes_of(const std::vector<float>& samples) {
  std::vector<std::byte> out(samples.size() * sizeof(float));
  // Copies the floats in the machine's own byte order, so the result is little-endian on a
  // little-endian machine. Three samples give 12 bytes.
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

std::size_t SimProcessLoopbackClient::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}
std::size_t SimProcessLoopbackClient::started() const {
  std::lock_guard lock(mu_);
  return started_;
}
std::size_t SimProcessLoopbackClient::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}
std::size_t SimProcessLoopbackClient::empty_polls() const {
  std::lock_guard lock(mu_);
  return empty_polls_;
}

std::size_t SimProcessLoopbackClient::pending_steps() const {
  std::lock_guard lock(mu_);
  return steps_.size();
}
std::vector<LoopbackTarget> SimProcessLoopbackClient::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

std::expected<std::unique_ptr<ProcessLoopbackCapture>, LoopbackSetupFailure>
SimProcessLoopbackClient::open(const LoopbackTarget& target) {
  bool hang = false;
  {
    std::lock_guard lock(mu_);
    // Recorded before any scripted outcome, so `targets()` also lists opens that failed and can be
    // longer than `opened()`.
    targets_.push_back(target);
    // A scripted failure wins over a scripted hang and returns before the hang is cleared, so with
    // both set the hang falls to the following open.
    if (auto failure = std::exchange(next_failure_, std::nullopt)) {
      return std::unexpected(std::move(*failure));
    }
    hang = std::exchange(hang_, false);
  }
  // Sleeps without the lock, so the script and the counters stay usable meanwhile. A 100 ms
  // activation timeout blocks for 300 ms and then fails.
  if (hang) {
    // Completes, late, long after the caller's bound.
    std::this_thread::sleep_for(target.activation_timeout * 3);
    return std::unexpected(LoopbackSetupFailure{LoopbackSetupStage::activation, "too late"});
  }
  std::lock_guard lock(mu_);
  ++opened_;
  return std::make_unique<SimLoopbackCapture>(shared_from_this());
}

}  // namespace tavio::platform::audio::sim
