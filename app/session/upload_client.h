#pragma once
// The HTTP side of one online session: the segment-transcription chunk upload with its answer
// classification and its one retry rule, the connection warm-up, the finish call and the backup
// upload. Copies share the connection pool and the bearer token, so a token installed through
// any copy reaches every request that any copy begins afterwards.
//
// The bearer token goes only to an https base URL (plain http is accepted for a loopback host,
// which never leaves the machine). Log lines at info and above carry neither the token, nor
// audio, nor the service's answer bodies.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ipc/online_session_error.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/http_response.h"
#include "runtime/clock.h"

namespace tavio::app {

inline constexpr std::chrono::seconds kUploadRequestTimeout{30};
inline constexpr std::chrono::seconds kWarmUpRequestTimeout{10};
inline constexpr int kMissingMultipartRetries = 3;

// "server=…, via=…" over the twelve diagnostic headers, each only when its value is printable.
std::string header_summary(const net::Headers& headers);
// "503 Service Unavailable"; "<unknown status code>" in place of a missing phrase.
std::string status_display(int status);
// "HTTP/1.1", "HTTP/2.0", …
std::string version_display(net::HttpVersion version);
// The "duration" form field: shortest text that reads back as the same float, no exponent.
std::string duration_field(float seconds);
// "512ms" below a second, else seconds without trailing zeros ("2.034s", "5s").
std::string backoff_text(std::chrono::milliseconds wait);
// An upload error text with the service's answer body withheld, for log lines.
std::string without_body(std::string_view error_text);

class UploadClient {
 public:
  // A uniformly random byte for the retry jitter.
  using JitterSource = std::function<std::uint8_t()>;

  // Http "http client init failed: …" when the client cannot be built or the base URL would
  // send the token in the clear.
  static std::expected<UploadClient, OnlineSessionError> create(
      std::string base_url, std::string token, std::string session_id, std::string recording_id,
      net::ClientOptions options = {}, JitterSource jitter = {});

  // HEAD on the base URL to open a pooled connection; only logs its outcome.
  boost::asio::awaitable<void> warm_up() const;
  // Success (a 2xx or an ignorable 422), Auth "unauthorized" (401), or Http "upload failed: …".
  boost::asio::awaitable<std::expected<void, OnlineSessionError>> upload_chunk(
      std::string data, std::uint64_t index, float duration_secs) const;
  // One attempt each.
  boost::asio::awaitable<std::expected<void, OnlineSessionError>> finish() const;
  // The file is read on the blocking pool; a read not done by `read_by` (a stalled disk) is
  // given up: Http "backup read failed: timed out".
  boost::asio::awaitable<std::expected<void, OnlineSessionError>> upload_backup(
      std::string path, runtime::TimePoint read_by = runtime::TimePoint::max()) const;

  void set_token(std::string token) const;
  // Counts the tokens installed with set_token: an upload refused under an older count was
  // refused before the newest token arrived.
  std::uint64_t token_generation() const;

  const std::string& base_url() const { return base_url_; }
  const std::string& session_id() const { return session_id_; }
  const std::string& recording_id() const { return recording_id_; }

 private:
  struct TokenCell;

  UploadClient(std::string base_url, std::shared_ptr<TokenCell> token, std::string session_id,
               std::string recording_id, net::HttpClient client, JitterSource jitter);
  std::string bearer() const;
  std::string segment_url(std::string_view action) const;

  std::string base_url_;
  std::shared_ptr<TokenCell> token_;
  std::string session_id_;
  std::string recording_id_;
  net::HttpClient client_;
  JitterSource jitter_;
};

}  // namespace tavio::app
