/*
 * Turns an address setting into a connected socket, or into a failure the caller can tell apart.
 * connect_with_limit first runs the text through parse_tcp_endpoint, so a malformed address is
 * answered before a socket exists. It then makes one attempt under the limit and reports expiry
 * and socket errors as different shapes of ConnectFailure. io_kind_name stands apart from that
 * path and maps an error code to a fixed name.
 */
#include "plugins/quorvelle/wifi/tcp_endpoint.h"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <charconv>

#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {

namespace asio = boost::asio;
using asio::ip::tcp;

std::optional<tcp::endpoint> parse_tcp_endpoint(std::string_view text) {
  // The last colon separates the port, so the colons inside a bracketed IPv6 host stay with the
  // host: "[::1]:8475" splits into "[::1]" and "8475".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  unsigned port = 0;
  // from_chars takes no leading space or sign and stops at the first non-digit. Comparing end with
  // the end of the text therefore refuses "80x", which would otherwise pass as 80.
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port == 0 || port > 65535) {
    return std::nullopt;
  }
  // With an error code make_address reports a bad address instead of throwing. A host name such as
  // "localhost" ends here too, since nothing is resolved.
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

asio::awaitable<std::expected<tcp::socket, ConnectFailure>> connect_with_limit(
    std::string_view address, runtime::Duration limit) {
  const auto endpoint = parse_tcp_endpoint(address);
  if (!endpoint) co_return std::unexpected(ConnectFailure{false, asio::error::invalid_argument});
  // On the run time's own executor: the socket outlives the task that connected it.
  runtime::Runtime* rt = runtime::Runtime::current();
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (rt != nullptr) executor = rt->executor();
  tcp::socket socket(executor);
  runtime::BusyToken busy;
  // Held in the coroutine's frame, so each way out below, the exception included, releases it.
  if (rt != nullptr) busy = rt->hold_busy();
  try {
    auto connecting = socket.async_connect(*endpoint, asio::use_awaitable);
    const auto done = co_await runtime::timeout(limit, std::move(connecting));
    if (!done) co_return std::unexpected(ConnectFailure{true, {}});
  } catch (const boost::system::system_error& e) {
    co_return std::unexpected(ConnectFailure{false, e.code()});
  }
  co_return std::move(socket);
}

std::string io_kind_name(const boost::system::error_code& error) {
  // Asio's eof belongs to a category of its own, so it has to be recognised before the category
  // test below turns it into "Other".
  if (error == asio::error::eof) return "UnexpectedEof";
  // The switch compares errno numbers, which mean something only in these two categories; the same
  // number elsewhere is a different error.
  if (error.category() != boost::system::system_category() &&
      error.category() != boost::system::generic_category()) {
    return "Other";
  }
  switch (error.value()) {
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EPIPE:
      return "BrokenPipe";
    case ETIMEDOUT:
      return "TimedOut";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENETDOWN:
      return "NetworkDown";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EADDRINUSE:
      return "AddrInUse";
    case EINVAL:
      return "InvalidInput";
    case EINTR:
      return "Interrupted";
    default:
      return "Other";
  }
}

}  // namespace tavio::quorvelle::wifi
