#include "app/audio/recorder/capture_finished.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "runtime/time.h"

namespace tavio::app::audio {

namespace {

std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> unmarked() {
  return runtime::watch::channel(false);
}

constexpr std::chrono::milliseconds kProbeInterval{10};

}  // namespace

CaptureFinished::CaptureFinished() : CaptureFinished(unmarked()) {}

CaptureFinished::CaptureFinished(std::function<bool()> probe) : CaptureFinished(unmarked()) {
  probe_ = std::move(probe);
}

CaptureFinished::CaptureFinished(
    std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

void CaptureFinished::mark() {
  sender_.send_if_modified([](bool& marked) { return !std::exchange(marked, true); });
}

bool CaptureFinished::is_marked() const { return receiver_.borrow() || (probe_ && probe_()); }

boost::asio::awaitable<bool> CaptureFinished::wait_for(runtime::Duration limit) const {
  auto receiver = receiver_;
  const auto deadline = runtime::saturating_add(runtime::now(), limit);
  while (!receiver.borrow_and_update()) {
    if (probe_ && probe_()) co_return true;
    const auto now = runtime::now();
    if (now >= deadline) co_return false;
    const auto until =
        probe_ ? std::min(deadline, runtime::saturating_add(now, kProbeInterval)) : deadline;
    auto change = receiver.changed();
    // A change, a probe's turn or the deadline; the sender lives as long as this object.
    (void)co_await runtime::timeout_at(until, std::move(change));
  }
  co_return true;
}

}  // namespace tavio::app::audio
