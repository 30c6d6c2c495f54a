#include "app/audio/recorder/capture_finished.h"

#include <utility>

#include "runtime/time.h"

namespace tavio::app::audio {

namespace {

std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> unmarked() {
  return runtime::watch::channel(false);
}

}  // namespace

CaptureFinished::CaptureFinished() : CaptureFinished(unmarked()) {}

CaptureFinished::CaptureFinished(
    std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

void CaptureFinished::mark() {
  sender_.send_if_modified([](bool& marked) { return !std::exchange(marked, true); });
}

bool CaptureFinished::is_marked() const { return receiver_.borrow(); }

boost::asio::awaitable<bool> CaptureFinished::wait_for(runtime::Duration limit) const {
  auto receiver = receiver_;
  const auto deadline = runtime::saturating_add(runtime::now(), limit);
  while (!receiver.borrow_and_update()) {
    auto change = receiver.changed();
    auto changed = co_await runtime::timeout_at(deadline, std::move(change));
    // The sender lives as long as this object: "closed" cannot happen while we wait.
    if (!changed || !*changed) co_return receiver.borrow();
  }
  co_return true;
}

}  // namespace tavio::app::audio
