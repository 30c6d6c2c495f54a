#include "plugins/quorvelle/commands/device_call_line.h"

namespace tavio::quorvelle {

runtime::LockPlace reserve_line_place(const std::shared_ptr<DeviceCallLine>& line) {
  if (!line) return {};
  return line->lock.reserve();
}

boost::asio::awaitable<LineTurn> take_line_turn(std::shared_ptr<DeviceCallLine> line,
                                                runtime::LockPlace place) {
  if (!line) co_return LineTurn();
  auto guard = co_await line->lock.lock(std::move(place));
  co_return LineTurn(std::move(line), std::move(guard));
}

}  // namespace tavio::quorvelle
