#include "plugins/integrations/genie/api/connection_id.h"

namespace tavio::genie {

boost::asio::awaitable<bool> store_connection_id(ConnectionIdCell& cell,
                                                 SharedConnectionIdCell& shared,
                                                 const std::string& id, StoreMode mode) {
  auto slot = co_await cell.lock();
  if (mode == StoreMode::unless_closed && slot->closed) co_return false;
  slot->id = id;
  auto shared_id = co_await shared.write();
  *shared_id = id;
  co_return true;
}

boost::asio::awaitable<std::optional<std::string>> read_connection_id(ConnectionIdCell& cell) {
  auto slot = co_await cell.lock();
  co_return slot->id;
}

boost::asio::awaitable<std::optional<std::string>> read_shared_connection_id(
    SharedConnectionIdCell& shared) {
  auto id = co_await shared.read();
  co_return *id;
}

boost::asio::awaitable<void> clear_shared_connection_id(SharedConnectionIdCell& shared) {
  auto id = co_await shared.write();
  id->reset();
}

}  // namespace tavio::genie
