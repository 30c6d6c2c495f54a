#pragma once
// The socket side of the Wi-Fi link (Asio: include only from the link's own sources): the
// endpoint named by a "host:port" setting, a connection attempt under a time limit, and the
// category of a socket error.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace tavio::quorvelle::wifi {

// "192.168.200.1:8475" or "[::1]:8475": an IP address, never a name to look up.
std::optional<boost::asio::ip::tcp::endpoint> parse_tcp_endpoint(std::string_view text);

struct ConnectFailure {
  bool timed_out = false;
  boost::system::error_code error;  // when not timed out
};

// One attempt on the run time's executor. An address that does not parse fails with
// invalid_argument. The run time counts as busy while the attempt is out, so virtual time cannot
// jump past an answer that is on its way.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, ConnectFailure>>
connect_with_limit(std::string_view address, runtime::Duration limit);

// The operating system's category of a socket error, by name: "ConnectionRefused",
// "ConnectionReset", "ConnectionAborted", "NotConnected", "BrokenPipe", "TimedOut", … "Other".
std::string io_kind_name(const boost::system::error_code& error);

}  // namespace tavio::quorvelle::wifi
