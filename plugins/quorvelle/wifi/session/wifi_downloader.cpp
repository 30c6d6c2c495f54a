#include "plugins/quorvelle/wifi/session/wifi_downloader.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/wifi/session/reply_wait.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {
namespace {

using log::Level;

constexpr std::string_view kWifiDownloaderTarget = "quorvelle::wifi::downloader";
constexpr std::string_view kLenPrefix = "MCU&U&LEN&";

// The categories of a lost connection, which one reconnect may cure.
bool connection_lost(const QuorvelleError& error) {
  if (error.kind() != QuorvelleError::Kind::WifiTcpError || !error.io_kind()) return false;
  const auto& kind = *error.io_kind();
  return kind == "ConnectionRefused" || kind == "ConnectionReset" || kind == "ConnectionAborted" ||
         kind == "NotConnected" || kind == "BrokenPipe";
}

// A read the peer closed before the file was whole: short of its size, or without the marker
// that alone tells where a file of unknown size ends.
bool closed_short(const TcpReadOutcome& read, std::uint64_t expected_size) {
  if (!read.peer_closed) return false;
  return expected_size == 0 ? !read.marker_found : read.size < expected_size;
}

QuorvelleError connection_lost_again(std::string_view what) {
  return QuorvelleError::with_text(QuorvelleError::Kind::WifiConnectionFailed,
                                   "TCP connection lost " + std::string(what));
}

// Counts the bytes a read attempt took off the connection, to tell a connection lost part-way
// through a file from one that was gone before the file began. What came off the connection
// counts, not what reached the sink: without a size the last bytes are held back as a possible
// end marker, and a connection lost right after them was still carrying the file.
class CountingSink final : public TcpReadSink {
 public:
  explicit CountingSink(TcpReadSink& inner) : inner_(inner) {}
  std::expected<void, QuorvelleError> start(std::uint64_t expected_size) override {
    count_ = 0;
    return inner_.start(expected_size);
  }
  std::expected<void, QuorvelleError> append(std::span<const std::uint8_t> bytes) override {
    return inner_.append(bytes);
  }
  void taken_off_connection(std::uint64_t total) override {
    count_ = total;
    inner_.taken_off_connection(total);
  }
  std::uint64_t count() const { return count_; }

 private:
  TcpReadSink& inner_;
  std::uint64_t count_ = 0;
};

}  // namespace

Result<std::uint64_t> parse_u_len_header(std::string_view text) {
  if (!text.starts_with(kLenPrefix)) {
    return std::unexpected(QuorvelleError::protocol("expected MCU&U&LEN: " + std::string(text)));
  }
  auto length = sync::parse_len_field(text.substr(kLenPrefix.size()));
  if (!length) return std::unexpected(length.error());
  if (*length > kMaxWifiFileLen) {
    return std::unexpected(QuorvelleError::protocol(
        fmt::format("reported file size {} exceeds max {}", *length, kMaxWifiFileLen)));
  }
  return *length;
}

WifiDownloader::WifiDownloader(std::shared_ptr<ble::Transport> transport, WifiSetupOutcome outcome,
                               WifiDownloadTiming timing)
    : transport_(std::move(transport)),
      tcp_client_(std::move(outcome.tcp_client)),
      connection_(std::move(outcome.connection)),
      timing_(timing) {}

AsyncResult<WifiDownloadResult> WifiDownloader::download_file(
    std::string dir, std::string file, std::uint64_t expected_size_hint, TcpReadSink& sink,
    std::optional<WifiProgressSender> progress) {
  TAVIO_LOG_FIELDS(Level::debug, kWifiDownloaderTarget, ({{"file", file}, {"dir", dir}}),
                   "starting WiFi download");
  // Decided here for good: a shortcut is tried at most once.
  const bool first_download = switched_request_->take();
  const ReplyWaitLimits limits{timing_.reply_silence,
                               connection_.platform().settings.reply_wait_overall};

  auto opened = co_await transport_->notifications();
  if (!opened) co_return std::unexpected(opened.error());
  // Serves both reply waits; dropped (with the progress sender) on every way out.
  auto feed = sync::open_notification_stream(std::move(*opened));

  std::uint64_t expected_size = 0;
  if (first_download) {
    TAVIO_LOG_FIELDS(
        Level::info, kWifiDownloaderTarget,
        ({{"file", file}, {"expected_size_hint", std::to_string(expected_size_hint)}}),
        "first download after WiFi switch \u2014 using BLE-discovered size, sending APP&U&WIFI "
        "directly");
    co_await runtime::sleep(timing_.pause);
    auto sent = co_await transport_->send_command(protocol::wifi_transfer_command());
    if (!sent) co_return std::unexpected(sent.error());
    expected_size = expected_size_hint;
  } else {
    auto requested =
        co_await transport_->send_command(protocol::format_file_transfer_command(dir, file));
    if (!requested) co_return std::unexpected(requested.error());
    TAVIO_LOG_FIELDS(Level::debug, kWifiDownloaderTarget, ({{"file", file}}),
                     "APP&U sent, waiting for MCU&U&LEN");
    auto header = co_await wait_for_reply(feed, "MCU&U&LEN", limits);
    if (!header) {
      TAVIO_LOG_FIELDS(Level::warn, kWifiDownloaderTarget,
                       ({{"file", file}, {"error", header.error().display()}}),
                       "MCU&U&LEN never received \u2014 BLE command channel may be dead");
      co_return std::unexpected(header.error());
    }
    auto length = parse_u_len_header(*header);
    if (!length) co_return std::unexpected(length.error());
    co_await runtime::sleep(timing_.pause);
    auto sent = co_await transport_->send_command(protocol::wifi_transfer_command());
    if (!sent) co_return std::unexpected(sent.error());
    expected_size = *length;
  }

  TAVIO_LOG_FIELDS(Level::debug, kWifiDownloaderTarget, ({{"file", file}}),
                   "waiting for MCU&U&WIFI acknowledgment");
  auto acknowledged = co_await wait_for_reply(feed, "MCU&U&WIFI", limits);
  if (!acknowledged) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiDownloaderTarget,
                     ({{"file", file}, {"error", acknowledged.error().display()}}),
                     "MCU&U&WIFI never received \u2014 device may not support WiFi transfer");
    co_return std::unexpected(acknowledged.error());
  }
  TAVIO_LOG_FIELDS(Level::info, kWifiDownloaderTarget, ({{"file", file}}),
                   "device confirmed WiFi transfer mode");
  TAVIO_LOG_FIELDS(Level::debug, kWifiDownloaderTarget,
                   ({{"file", file}, {"expected_size", std::to_string(expected_size)}}),
                   "downloading via WiFi");

  auto read = co_await read_with_retry(file, expected_size, sink, progress);
  progress.reset();
  if (!read) co_return std::unexpected(read.error());

  if (!read->marker_found) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiDownloaderTarget,
                     ({{"file", file}, {"bytes", std::to_string(read->bytes_written)}}),
                     "WiFi transfer completed without end marker");
  }
  // Without a size only the marker tells where the file ends: a file that never got its marker
  // is not handed back as if it were whole.
  if (expected_size == 0 && !read->marker_found) {
    co_return std::unexpected(QuorvelleError::download_interrupted(
        std::nullopt, read->size, "WiFi stream ended without its end marker"));
  }
  co_await runtime::sleep(timing_.pause);
  co_return WifiDownloadResult{read->size, expected_size, true};
}

AsyncResult<TcpReadOutcome> WifiDownloader::read_with_retry(
    const std::string& file, std::uint64_t expected_size, TcpReadSink& sink,
    const std::optional<WifiProgressSender>& progress) {
  // Each attempt gets its own handle on the caller's channel and drops it when it returns.
  CountingSink counted(sink);
  auto first = co_await tcp_client_->read_until_end_marker(expected_size, counted, progress);
  // A stream the recorder closed before the file was whole is lost as surely as a reset one.
  const bool cut = first && closed_short(*first, expected_size);
  if ((first && !cut) || (!first && !connection_lost(first.error()))) co_return first;

  const std::string lost =
      cut ? "stream closed before the file was complete" : first.error().display();
  TAVIO_LOG_FIELDS(Level::warn, kWifiDownloaderTarget, ({{"file", file}, {"error", lost}}),
                   "TCP connection error on existing socket \u2014 reconnecting and retrying");
  auto reconnected = co_await tcp_client_->reconnect();
  if (!reconnected) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiDownloaderTarget,
                     ({{"file", file}, {"error", reconnected.error().display()}}),
                     "TCP reconnect also failed \u2014 hotspot is likely dead");
    co_return std::unexpected(
        QuorvelleError::with_text(QuorvelleError::Kind::WifiConnectionFailed,
                                  "TCP reconnect failed: " + reconnected.error().display()));
  }
  if (counted.count() > 0) {
    // The recorder was sending this file on the connection that went; the rest of it does not
    // come on a new one unasked, and asking again could put a second copy on the stream. The
    // link is given up, so the caller falls back to another transport at once instead of
    // waiting on a read that stays silent.
    TAVIO_LOG_FIELDS(
        Level::warn, kWifiDownloaderTarget,
        ({{"file", file}, {"bytes", std::to_string(counted.count())}}),
        "TCP connection lost part-way through the file \u2014 giving the WiFi link up");
    co_return std::unexpected(connection_lost_again("part-way through the file"));
  }
  // Nothing of the file came on the old connection: the recorder sends it on the new one.
  auto second = co_await tcp_client_->read_until_end_marker(expected_size, counted, progress);
  if (second && closed_short(*second, expected_size)) {
    co_return std::unexpected(connection_lost_again("again after the reconnect"));
  }
  co_return second;
}

}  // namespace tavio::quorvelle::wifi
