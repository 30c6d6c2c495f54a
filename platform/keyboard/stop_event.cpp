#include "platform/keyboard/stop_event.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstdint>

namespace tavio::platform::keyboard {

std::shared_ptr<StopEvent> StopEvent::create() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return nullptr;
  return std::shared_ptr<StopEvent>(new StopEvent(std::move(fd)));
}

void StopEvent::signal() {
  // The counter is never read down, so the descriptor stays readable: manual reset.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

bool StopEvent::is_signalled() const {
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace tavio::platform::keyboard
