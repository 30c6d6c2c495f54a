#pragma once
// The Genie plugin's managed state: the connected client, if any. Commands copy the client out
// and release the lock before they talk to the server.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "plugins/integrations/genie/api/connection.h"
#include "runtime/async_mutex.h"

namespace tavio::genie {

class GenieState {
 public:
  // A copy of the stored client (sharing its session), or nothing.
  boost::asio::awaitable<std::optional<GenieClient>> client();
  // Stores a client whose session is open, replacing any earlier one (not closed).
  boost::asio::awaitable<void> store(GenieClient client);
  // The same, handing back the client it replaced so its session can be closed.
  boost::asio::awaitable<std::optional<GenieClient>> replace(GenieClient client);
  // Takes the client out, leaving the state empty.
  boost::asio::awaitable<std::optional<GenieClient>> take();
  // Takes the client out without waiting: nothing when the state is empty or locked.
  std::optional<GenieClient> try_take();

 private:
  runtime::AsyncMutex<std::optional<GenieClient>> client_;
};

}  // namespace tavio::genie
