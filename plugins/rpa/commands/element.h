#pragma once
// "find_element" and "find_all_elements": search the desktop or one window for elements that
// match a selector, store each one found in the session under a new handle, and answer the
// handles with the elements' descriptions.

#include <boost/asio/awaitable.hpp>

#include "shell/call.h"

namespace tavio::rpa {

boost::asio::awaitable<void> find_element_command(shell::Call call);
boost::asio::awaitable<void> find_all_elements_command(shell::Call call);

}  // namespace tavio::rpa
