#pragma once
// The two connection-ID cells every copy of a client shares: `ConnectionIdCell` read by the
// client's own operations and held by close for its whole exchange, and
// `SharedConnectionIdCell` read by the API facades. Lock order: ConnectionIdCell first.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "runtime/async_mutex.h"
#include "runtime/async_rwlock.h"

namespace tavio::genie {

struct SessionSlot {
  std::optional<std::string> id;
  // Set by close: the client never holds a session again.
  bool closed = false;
};

class ConnectionIdCell : public runtime::AsyncMutex<SessionSlot> {};
class SharedConnectionIdCell : public runtime::AsyncRwLock<std::optional<std::string>> {};

enum class StoreMode { always, unless_closed };

// Stores a new ID in both cells (in lock order). False, storing nothing, when the mode is
// unless_closed and the client has been closed.
boost::asio::awaitable<bool> store_connection_id(ConnectionIdCell& cell,
                                                 SharedConnectionIdCell& shared,
                                                 const std::string& id, StoreMode mode);

// A copy of the ID, the lock held only while copying.
boost::asio::awaitable<std::optional<std::string>> read_connection_id(ConnectionIdCell& cell);
boost::asio::awaitable<std::optional<std::string>> read_shared_connection_id(
    SharedConnectionIdCell& shared);

boost::asio::awaitable<void> clear_shared_connection_id(SharedConnectionIdCell& shared);

}  // namespace tavio::genie
