#pragma once
// Downloads over the recorder's own Wi-Fi hotspot once the set-up has joined it and connected the
// data endpoint. Each file is asked for over Bluetooth LE ("APP&U&dir&file", answered by
// "MCU&U&LEN&<size>"), switched to Wi-Fi ("APP&U&WIFI", answered by "MCU&U&WIFI"), and read from
// the TCP data stream up to its end marker. When the link took over a Bluetooth LE download
// mid-file (its SwitchedRequest armed by the set-up), the first download skips the request and
// its length reply: the recorder already has that file's request, and the caller knows its size.
//
// A downloader only holds its handles (and the set-up's hold on the recorder); dropping it runs
// no teardown. teardown_wifi() switches the recorder's hotspot off, closes the data connection,
// leaves the hotspot, brings the computer's previous network back and lets the hold go.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/quorvelle/actor/device_manager_records.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "plugins/quorvelle/wifi/connection.h"
#include "plugins/quorvelle/wifi/session/switched_request.h"
#include "plugins/quorvelle/wifi/tcp_client.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle::wifi {

// What a successful hotspot set-up leaves: the hotspot's name, the joined link and the connected
// data client. Releasing it only releases the handles.
struct WifiSetupOutcome {
  std::string ssid;
  WifiConnection connection;
  std::shared_ptr<TcpClient> tcp_client;
};

struct WifiDownloadResult {
  // The file's bytes handed to the caller's sink.
  std::uint64_t size = 0;
  // The size the read was told to expect (0: none). A stream closed before the file was whole
  // is never handed over; a file that ended on its marker (or ran past the size) is, for the
  // caller to compare the two.
  std::uint64_t expected_size = 0;
  // Always true here: the bytes came over the Wi-Fi data stream.
  bool over_wifi = true;
};

// Largest length a "MCU&U&LEN&" reply may announce.
inline constexpr std::uint64_t kMaxWifiFileLen = 524'288'000;

// "MCU&U&LEN&<decimal>" to the length: Protocol "expected MCU&U&LEN: <text>",
// "invalid LEN: <rest as received>" or "reported file size <n> exceeds max 524288000".
Result<std::uint64_t> parse_u_len_header(std::string_view text);

// Progress of a download: (bytes received so far, expected size), offered without waiting; an
// update that finds the channel full is lost, never the transfer.
using WifiProgressSender = runtime::mpsc::Sender<TcpProgress>;

struct WifiDownloadTiming {
  // Before each "APP&U&WIFI" and before a downloaded file is handed back: the recorder needs it
  // between switching modes.
  runtime::Duration pause = std::chrono::milliseconds(500);
  runtime::Duration reply_silence = std::chrono::seconds(30);
};

class WifiDownloader {
 public:
  // Keeps the outcome's link and data client; the SSID is let go.
  WifiDownloader(std::shared_ptr<ble::Transport> transport, WifiSetupOutcome outcome,
                 WifiDownloadTiming timing = {});

  // One file, its bytes handed to `sink` as they arrive (`sink` must outlive the call; a read
  // retried after a reconnect starts it again). `expected_size_hint`: its size as learnt over
  // Bluetooth LE (0: unknown), used only by a first download that skips its request (see
  // SwitchedRequest). Errors of the transport, the data client and the sink pass through;
  // "MCU&U&LEN"/"MCU&U&WIFI" that never come are WifiTimeout "wait_for_…". A data connection
  // that is reset, or closed before the file is whole, is reconnected once ("TCP reconnect
  // failed: …" when that fails). When none of the file had come yet it is read again on the
  // new connection; when it was lost part-way through the file (the recorder does not send the
  // rest unasked), or is lost again, the download fails with WifiConnectionFailed "TCP
  // connection lost …" so that the caller gives the link up. A stream read without a size that
  // ends without its marker otherwise is DownloadInterrupted.
  // Downloads on one downloader must follow one another.
  AsyncResult<WifiDownloadResult> download_file(std::string dir, std::string file,
                                                std::uint64_t expected_size_hint, TcpReadSink& sink,
                                                std::optional<WifiProgressSender> progress);

  // Best effort, in order: "APP&WIFIC" to the recorder, the data connection closed, the hotspot
  // left and its profile deleted, the previous network brought back, the hold let go. Each step
  // runs whatever became of the one before; failures are logged. Nothing is reported; it can run
  // again.
  boost::asio::awaitable<void> teardown_wifi();

  const std::shared_ptr<ble::Transport>& transport() const { return transport_; }
  const std::shared_ptr<TcpClient>& tcp_client() const { return tcp_client_; }
  const WifiConnection& connection() const { return connection_; }
  // The next download skips its request and trusts the caller's size.
  bool first_download_after_switch() const { return switched_request_->armed(); }
  // Shared with the set-up, which arms it when it moves a Bluetooth LE download mid-file here.
  const std::shared_ptr<SwitchedRequest>& switched_request() const { return switched_request_; }
  // The set-up's hold on the recorder, kept until the link's teardown has run to its end (or
  // the downloader goes, when a newer link took the hotspot over).
  void keep_hold(std::shared_ptr<const WifiLinkHold> hold) { hold_ = std::move(hold); }

 private:
  AsyncResult<TcpReadOutcome> read_with_retry(const std::string& file, std::uint64_t expected_size,
                                              TcpReadSink& sink,
                                              const std::optional<WifiProgressSender>& progress);

  std::shared_ptr<ble::Transport> transport_;
  std::shared_ptr<TcpClient> tcp_client_;
  WifiConnection connection_;
  std::shared_ptr<SwitchedRequest> switched_request_ = std::make_shared<SwitchedRequest>();
  std::shared_ptr<const WifiLinkHold> hold_;
  WifiDownloadTiming timing_;
};

// The teardown under the name the application's Wi-Fi transfer calls it by (its own manager has
// a teardown_wifi of its own).
boost::asio::awaitable<void> teardown_wifi_copy2(WifiDownloader& downloader);

}  // namespace tavio::quorvelle::wifi
