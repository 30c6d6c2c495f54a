#include "plugins/quorvelle/wifi/tcp_client.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <string_view>

#include "base/log.h"
#include "plugins/quorvelle/wifi/end_marker.h"
#include "plugins/quorvelle/wifi/tcp_endpoint.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {

namespace asio = boost::asio;
using asio::ip::tcp;
using log::Level;

namespace {

constexpr std::string_view kTarget = "quorvelle::wifi::tcp_client";

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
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
  TAVIO_LOG_FIELDS(Level::debug, kTarget, ({{"addr", impl_->address}}), "TCP connecting to device");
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
  TAVIO_DEBUG(kTarget, "TCP connected");
  co_return Result<void>();
}

AsyncResult<void> TcpClient::reconnect() {
  TAVIO_DEBUG(kTarget, "TCP reconnecting (dropping old connection)");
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
  TAVIO_DEBUG(kTarget, "TCP disconnected");
}

AsyncResult<TcpReadOutcome> TcpClient::read_until_end_marker(
    std::uint64_t expected_size, std::optional<runtime::mpsc::Sender<TcpProgress>> progress) {
  // `progress` lives in this frame: it goes when the read returns, fails or is abandoned.
  auto stream = co_await impl_->stream.lock();
  if (!*stream)
    co_return std::unexpected(QuorvelleError::wifi_tcp_error("not connected", "NotConnected"));
  tcp::socket& socket = **stream;
  const TcpClientLimits& limits = impl_->limits;
  runtime::Runtime* rt = runtime::Runtime::current();

  std::vector<std::uint8_t> buffer(kTcpReadBuffer);
  TcpReadOutcome outcome;
  // A size announced by the device is not trusted with memory beyond the unsized limit.
  if (expected_size > 0) outcome.data.reserve(std::min(expected_size, kUnsizedReadLimit));
  const auto started = runtime::now();

  for (;;) {
    if (runtime::now() - started > limits.overall)
      co_return std::unexpected(QuorvelleError::wifi_timeout("overall"));

    std::size_t received = 0;
    boost::system::error_code error;
    {
      // Bytes may be on their way over a real socket: virtual time must not jump past them.
      runtime::BusyToken busy;
      if (rt != nullptr) busy = rt->hold_busy();
      try {
        auto reading = socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        const auto got = co_await runtime::timeout(limits.idle, std::move(reading));
        if (!got) co_return std::unexpected(QuorvelleError::wifi_timeout("idle"));
        received = *got;
      } catch (const boost::system::system_error& e) {
        error = e.code();
      }
    }
    if (error && error != asio::error::eof) {
      co_return std::unexpected(
          QuorvelleError::wifi_tcp_error("read error: " + error.message(), io_kind_name(error)));
    }
    if (received == 0) {
      TAVIO_LOG_FIELDS(Level::warn, kTarget,
                       ({{"bytes_written", std::to_string(outcome.bytes_written)}}),
                       "TCP stream ended before end marker");
      co_return outcome;
    }

    outcome.data.insert(outcome.data.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(received));
    outcome.bytes_written += received;
    // Never waits: a full or closed channel loses this update, never the transfer.
    if (progress) (void)progress->try_send(TcpProgress{outcome.bytes_written, expected_size});

    if (const auto marker = trailing_end_marker(outcome.data, expected_size)) {
      TAVIO_LOG_FIELDS(Level::debug, kTarget,
                       ({{"bytes_written", std::to_string(outcome.bytes_written)},
                         {"marker", std::string(*marker)}}),
                       "end marker detected");
      outcome.data.resize(expected_size > 0
                              ? std::min<std::uint64_t>(expected_size, outcome.data.size())
                              : outcome.data.size() - kEndMarkerLength);
      outcome.marker_found = true;
      co_return outcome;
    }

    const std::uint64_t limit =
        expected_size > 0 ? expected_size + kExpectedSizeAllowance : kUnsizedReadLimit;
    if (outcome.bytes_written > limit) {
      TAVIO_LOG_FIELDS(Level::warn, kTarget,
                       ({{"bytes_written", std::to_string(outcome.bytes_written)},
                         {"expected_size", std::to_string(expected_size)}}),
                       "TCP data exceeded expected size without end marker");
      if (expected_size > 0 && outcome.data.size() > expected_size)
        outcome.data.resize(expected_size);
      co_return outcome;
    }
  }
}

}  // namespace tavio::quorvelle::wifi
