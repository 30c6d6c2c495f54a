#pragma once
// The client of the recorder's TCP data endpoint while the computer is on its hotspot. The stream
// carries the raw bytes of one file at a time followed by a five-byte end marker; nothing else
// (no header, no checksum) travels on it. One client is shared by the hotspot set-up, the
// downloader and the teardown; an asynchronous mutex serialises them, and a read holds it for
// its whole run.
//
// A read hands the file's bytes to a sink as they arrive and ends on an end marker, when the peer
// closes, or past the size limit; each single read and the whole read are bounded in time. With
// a known size the file is its first that many bytes and the marker is the first one after them,
// whatever follows it and however the socket cut the stream (marker-like bytes inside a file are
// data); without a size the marker must end what has arrived (see EndMarkerFilter).
// A read changes the stream only when the peer closed it: the closed stream is let go, so the
// next read finds none ("NotConnected"). After a failure it stays until reconnect() or
// disconnect().

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/wifi/tcp_read_sink.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle::wifi {

template <typename T>
using Result = std::expected<T, QuorvelleError>;
template <typename T>
using AsyncResult = boost::asio::awaitable<Result<T>>;

struct TcpReadOutcome {
  // The file's bytes handed to the sink.
  std::uint64_t size = 0;
  // Every byte taken from the socket during the read, end marker and surplus included.
  std::uint64_t bytes_written = 0;
  bool marker_found = false;
  // The read ended because the peer closed the stream.
  bool peer_closed = false;
};

// Offered after every read of the socket: the running count and the caller's expected size
// (0: none).
struct TcpProgress {
  std::uint64_t bytes_written = 0;
  std::uint64_t expected_size = 0;
  friend bool operator==(const TcpProgress&, const TcpProgress&) = default;
};

struct TcpClientLimits {
  runtime::Duration connect = std::chrono::seconds(1);
  // No byte for this long ends a read ("idle").
  runtime::Duration idle = std::chrono::seconds(60);
  // Checked before each read of the socket ("overall").
  runtime::Duration overall = std::chrono::seconds(300);
};

inline constexpr std::size_t kTcpReadBuffer = 65'536;
inline constexpr std::size_t kEndMarkerLength = 5;
// One read buffer and one marker over the expected size.
inline constexpr std::uint64_t kExpectedSizeAllowance = kTcpReadBuffer + kEndMarkerLength;
inline constexpr std::uint64_t kUnsizedReadLimit = 524'288'000;

class TcpClient {
 public:
  // `address`: the data endpoint, "host:port" (WifiLinkSettings::device_tcp_address).
  static std::shared_ptr<TcpClient> create(std::string address, TcpClientLimits limits = {});
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // One attempt: WifiTimeout "tcp_connect", or WifiTcpError "connect failed: …". The lock is
  // taken only to store the new stream (replacing a held one), so a slow connect blocks nobody.
  AsyncResult<void> connect();
  // Drops the held stream first; after a failed reconnect no stream is held.
  AsyncResult<void> reconnect();
  boost::asio::awaitable<void> disconnect();

  // The file's bytes go to `sink` as they arrive (started afresh by every read); `sink` must
  // outlive the read. `progress` is dropped when the read returns, whatever its outcome, so the
  // channel closes when no other sender is left.
  AsyncResult<TcpReadOutcome> read_until_end_marker(
      std::uint64_t expected_size, TcpReadSink& sink,
      std::optional<runtime::mpsc::Sender<TcpProgress>> progress);

 private:
  struct Impl;
  explicit TcpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavio::quorvelle::wifi
