#pragma once
// "execute_batch": a list of actions run in order on the active session.

#include <boost/asio/awaitable.hpp>

#include "shell/call.h"

namespace tavio::rpa {

boost::asio::awaitable<void> execute_batch_command(shell::Call call);

}  // namespace tavio::rpa
