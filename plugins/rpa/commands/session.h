#pragma once
// "create_session" and "destroy_session": the only writers of the session state. Each decides
// under the session lock, held for its whole change, so two creations never both succeed.

#include <boost/asio/awaitable.hpp>

#include "shell/call.h"

namespace tavio::rpa {

boost::asio::awaitable<void> create_session_command(shell::Call call);
boost::asio::awaitable<void> destroy_session_command(shell::Call call);

}  // namespace tavio::rpa
