#include "plugins/quorvelle/wifi/tcp_client.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "plugins/quorvelle/wifi/end_marker_filter.h"
#include "plugins/quorvelle/wifi/tcp_endpoint.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {

namespace asio = boost::asio;
using asio::ip::tcp;
using log::Level;

namespace {

constexpr std::string_view kTcpClientTarget = "quorvelle::wifi::tcp_client";
// One receive takes whatever the socket holds, up to this much, and hands it to the sink in one
// write: a fast link then costs a few large system calls rather than many small ones.
constexpr std::size_t kReceiveBlock = std::size_t{1} << 20;
// Bytes read without a pause before the read loop lets other work run.
constexpr std::size_t kBytesBetweenYields = 4 * kReceiveBlock;

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

QuorvelleError read_failure(const boost::system::error_code& error) {
  return QuorvelleError::wifi_tcp_error("read error: " + error.message(), io_kind_name(error));
}

// Waits until the socket has bytes (or its end, or an error) to read, at most `idle`: the idle
// limit counts from the last bytes taken, so it starts afresh on every packet.
asio::awaitable<Result<void>> wait_readable(tcp::socket& socket, runtime::Duration idle) {
  // Bytes may be on their way over a real socket: virtual time must not jump past them.
  runtime::BusyToken busy;
  if (auto* rt = runtime::Runtime::current()) busy = rt->hold_busy();
  try {
    auto waited = co_await runtime::timeout(
        idle, socket.async_wait(tcp::socket::wait_read, asio::use_awaitable));
    if (!waited) co_return std::unexpected(QuorvelleError::wifi_timeout("idle"));
  } catch (const boost::system::system_error& e) {
    // The caller gave the read up: that goes on up, it is not a fault of the stream.
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(read_failure(e.code()));
  }
  co_return Result<void>();
}

}  // namespace

struct TcpClient::Impl {
  std::string address;
  TcpClientLimits limits;
  runtime::AsyncMutex<std::optional<tcp::socket>> stream;
};

std::shared_ptr<TcpClient> TcpClient::create(std::string address, TcpClientLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->address = std::move(address);
  impl->limits = limits;
  return std::shared_ptr<TcpClient>(new TcpClient(std::move(impl)));
}

TcpClient::TcpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpClient::~TcpClient() = default;

AsyncResult<void> TcpClient::connect() {
  TAVIO_LOG_FIELDS(Level::debug, kTcpClientTarget, ({{"addr", impl_->address}}),
                   "TCP connecting to device");
  auto attempt = co_await connect_with_limit(impl_->address, impl_->limits.connect);
  if (!attempt) {
    if (attempt.error().timed_out)
      co_return std::unexpected(QuorvelleError::wifi_timeout("tcp_connect"));
    const auto& error = attempt.error().error;
    co_return std::unexpected(
        QuorvelleError::wifi_tcp_error("connect failed: " + error.message(), io_kind_name(error)));
  }
  {
    auto stream = co_await impl_->stream.lock();
    if (*stream) close_quietly(**stream);
    stream->emplace(std::move(*attempt));
  }
  TAVIO_DEBUG(kTcpClientTarget, "TCP connected");
  co_return Result<void>();
}

AsyncResult<void> TcpClient::reconnect() {
  TAVIO_DEBUG(kTcpClientTarget, "TCP reconnecting (dropping old connection)");
  {
    auto stream = co_await impl_->stream.lock();
    if (*stream) close_quietly(**stream);
    stream->reset();
  }
  co_return co_await connect();
}

asio::awaitable<void> TcpClient::disconnect() {
  auto stream = co_await impl_->stream.lock();
  if (!*stream) co_return;
  close_quietly(**stream);
  stream->reset();
  TAVIO_DEBUG(kTcpClientTarget, "TCP disconnected");
}

AsyncResult<TcpReadOutcome> TcpClient::read_until_end_marker(
    std::uint64_t expected_size, TcpReadSink& sink,
    std::optional<runtime::mpsc::Sender<TcpProgress>> progress) {
  // `progress` lives in this frame: it goes when the read returns, fails or is abandoned.
  auto stream = co_await impl_->stream.lock();
  if (!*stream)
    co_return std::unexpected(QuorvelleError::wifi_tcp_error("not connected", "NotConnected"));
  tcp::socket& socket = **stream;
  const TcpClientLimits& limits = impl_->limits;

  // Bytes that have already arrived are taken at once; the read waits (and its idle limit
  // starts) only when the socket has nothing, so a busy stream costs one system call per read
  // rather than a trip through the event loop.
  boost::system::error_code error;
  socket.non_blocking(true, error);
  if (error) co_return std::unexpected(read_failure(error));
  if (auto started = sink.start(expected_size); !started) {
    co_return std::unexpected(std::move(started.error()));
  }

  std::vector<std::uint8_t> buffer(kReceiveBlock);
  EndMarkerFilter filter(expected_size);
  auto outcome_of = [&filter](bool marker_found, bool peer_closed = false) {
    return TcpReadOutcome{filter.handed_over(), filter.received(), marker_found, peer_closed};
  };
  const auto started = runtime::now();
  const auto executor = co_await asio::this_coro::executor;
  std::size_t since_yield = 0;

  for (;;) {
    if (runtime::now() - started > limits.overall)
      co_return std::unexpected(QuorvelleError::wifi_timeout("overall"));

    const std::size_t received = socket.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      auto readable = co_await wait_readable(socket, limits.idle);
      if (!readable) co_return std::unexpected(std::move(readable.error()));
      continue;
    }
    if (error && error != asio::error::eof) co_return std::unexpected(read_failure(error));
    if (received == 0) {
      TAVIO_LOG_FIELDS(Level::warn, kTcpClientTarget,
                       ({{"bytes_written", std::to_string(filter.received())}}),
                       "TCP stream ended before end marker");
      // The peer closed it: every later read would end here at once with nothing, so the
      // stream goes and the next read finds none held ("NotConnected"), which a caller cures
      // with a reconnect.
      close_quietly(socket);
      stream->reset();
      if (auto finished = filter.finish_at_close(sink); !finished) {
        co_return std::unexpected(std::move(finished.error()));
      }
      co_return outcome_of(false, true);
    }

    if (auto taken = filter.take(std::span(buffer).first(received), sink); !taken) {
      co_return std::unexpected(std::move(taken.error()));
    }
    sink.taken_off_connection(filter.received());
    // Never waits: a full or closed channel loses this update, never the transfer.
    if (progress) (void)progress->try_send(TcpProgress{filter.received(), expected_size});

    if (const auto marker = filter.marker()) {
      TAVIO_LOG_FIELDS(Level::debug, kTcpClientTarget,
                       ({{"bytes_written", std::to_string(filter.received())},
                         {"marker", std::string(*marker)}}),
                       "end marker detected");
      co_return outcome_of(true);
    }

    if (filter.past_limit()) {
      TAVIO_LOG_FIELDS(Level::warn, kTcpClientTarget,
                       ({{"bytes_written", std::to_string(filter.received())},
                         {"expected_size", std::to_string(expected_size)}}),
                       "TCP data exceeded expected size without end marker");
      if (auto finished = filter.finish_past_limit(sink); !finished) {
        co_return std::unexpected(std::move(finished.error()));
      }
      co_return outcome_of(false);
    }

    // A sender as fast as this loop never lets the socket run dry: step aside now and then, so
    // the thread's other work runs and an abandoned read notices it.
    since_yield += received;
    if (since_yield >= kBytesBetweenYields) {
      since_yield = 0;
      co_await asio::post(executor, asio::use_awaitable);
    }
  }
}

}  // namespace tavio::quorvelle::wifi
