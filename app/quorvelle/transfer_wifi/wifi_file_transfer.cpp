#include "app/quorvelle/transfer_wifi/wifi_file_transfer.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "app/quorvelle/transfer/part_file.h"
#include "app/quorvelle/transfer_paths/device_path.h"
#include "app/quorvelle/transfer_wifi/part_file_sink.h"
#include "base/log.h"
#include "base/unique_texts.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "plugins/quorvelle/sync/file_list.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {

namespace {

namespace fs = std::filesystem;
using quorvelle::TransferError;
using quorvelle::TransferResult;
using tavio::quorvelle::QuorvelleError;
using tavio::quorvelle::wifi::TcpProgress;
using tavio::quorvelle::wifi::WifiDownloader;

constexpr std::string_view kWifiTransferTarget = "app::quorvelle::transfer_wifi";
// Every packet of an exchange restarts this wait, whatever it holds.
constexpr auto kExchangeIdle = std::chrono::seconds(30);

// What a reply rule makes of one text: keep waiting (none), or the exchange's end.
template <typename T>
using Verdict = std::optional<std::expected<T, QuorvelleError>>;
template <typename T>
using ReplyRule = std::function<Verdict<T>(const std::string&)>;
using ErrorConversion = TransferError (*)(const QuorvelleError&);

TransferError delete_failure(const QuorvelleError& error) {
  return TransferError::delete_failed(error.display());
}

// One command on the recorder's command channel and its replies, with the downloader left in
// its slot and the slot locked throughout.
template <typename T>
TransferResult<T> command_exchange(WifiTransferManager manager, std::string command,
                                   std::string timeout_label, ReplyRule<T> rule,
                                   ErrorConversion convert) {
  auto slot = co_await manager.downloader()->lock();
  if (!slot->has_value()) co_return std::unexpected(TransferError::not_connected());
  auto transport = (*slot)->transport();
  auto opened = co_await transport->notifications();
  if (!opened) co_return std::unexpected(convert(opened.error()));
  auto feed = tavio::quorvelle::sync::open_notification_stream(std::move(*opened));
  auto sent = co_await transport->send_command(std::move(command));
  if (!sent) co_return std::unexpected(convert(sent.error()));
  for (;;) {
    auto next = co_await feed.next(runtime::saturating_add(runtime::now(), kExchangeIdle));
    if (std::holds_alternative<tavio::quorvelle::sync::StreamEnded>(next)) {
      co_return std::unexpected(convert(QuorvelleError::sync("BLE stream ended")));
    }
    if (std::holds_alternative<tavio::quorvelle::sync::DeadlinePassed>(next)) {
      co_return std::unexpected(convert(QuorvelleError::sync(timeout_label)));
    }
    const auto& packet = std::get<tavio::quorvelle::ble::GattNotification>(next);
    auto text = tavio::quorvelle::protocol::decode_device_text(packet.value);
    if (!text) continue;
    auto verdict = rule(*text);
    if (!verdict) continue;
    if (!*verdict) co_return std::unexpected(convert(verdict->error()));
    co_return std::move(**verdict);
  }
}

std::string trim_of(std::string_view text, std::string_view trimmed) {
  const auto first = text.find_first_not_of(trimmed);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(trimmed);
  return std::string(text.substr(first, last - first + 1));
}

std::string trim_white_space(std::string_view text) { return trim_of(text, " \t\r\n\v\f"); }

// A delete's reply may end in a NUL.
std::string trim_reply(std::string_view text) {
  return trim_of(text, std::string_view("\0\r\n ", 4));
}

// The downloader while a download has it out of the slot. Dropped with the downloader still
// inside (the download was abandoned), it hands the downloader on as the link's state says.
class WifiDownloadGuard {
 public:
  WifiDownloadGuard(WifiTransferManager manager, WifiDownloader downloader,
                    std::uint64_t generation)
      : manager_(std::move(manager)),
        downloader_(std::move(downloader)),
        generation_(generation),
        runtime_(runtime::Runtime::current()) {}
  WifiDownloadGuard(const WifiDownloadGuard&) = delete;
  WifiDownloadGuard& operator=(const WifiDownloadGuard&) = delete;
  ~WifiDownloadGuard();

  WifiDownloader& lent() { return *downloader_; }
  // The generation when the downloader was taken out.
  std::uint64_t generation() const { return generation_; }
  WifiDownloader take() {
    auto downloader = std::move(*downloader_);
    downloader_.reset();
    return downloader;
  }

 private:
  WifiTransferManager manager_;
  std::optional<WifiDownloader> downloader_;
  std::uint64_t generation_;
  runtime::Runtime* runtime_;
};

// The downloader back from a download: into the slot while the link is still the one it was
// taken from, else let go as a stale link. `place`: a turn at the slot's lock taken earlier
// (empty: queue now).
boost::asio::awaitable<void> give_back(WifiTransferManager manager, WifiDownloader downloader,
                                       std::uint64_t generation, runtime::LockPlace place = {}) {
  auto slot = co_await manager.downloader()->lock(std::move(place));
  if (manager.active()->load() && !manager.setup_begun_since(generation)) {
    *slot = std::move(downloader);
    co_return;
  }
  // The teardown holds the slot's lock for its whole run; this one does the same, so a status
  // query or a new operation sees the link only after it is gone.
  co_await release_stale_link(manager, std::move(downloader), generation);
}

WifiDownloadGuard::~WifiDownloadGuard() {
  if (!downloader_) return;
  if (manager_.active()->load()) {
    TAVIO_WARN(kWifiTransferTarget,
               "[WifiFileTransfer] download future cancelled \u2014 putting downloader back via "
               "Drop");
  } else {
    TAVIO_WARN(kWifiTransferTarget,
               "[WifiFileTransfer] download cancelled after teardown \u2014 dropping stale "
               "downloader");
  }
  if (runtime_ == nullptr) return;
  // The turn at the slot is taken here, before anyone who learns of the abandonment can ask
  // for the slot: a teardown that follows then finds the downloader back and switches the
  // recorder's hotspot off, rather than an empty slot while the recorder still serves Wi-Fi.
  auto place = manager_.downloader()->reserve();
  runtime_->spawn_detached(give_back(manager_, take(), generation_, std::move(place)),
                           "return_downloader");
}

}  // namespace

TransferError wifi_transfer_error(const QuorvelleError& error) {
  using Kind = QuorvelleError::Kind;
  switch (error.kind()) {
    case Kind::Bluetooth:
    case Kind::Connection:
      return TransferError::not_connected();
    case Kind::WifiConnectionFailed:
      return TransferError::transport_dead("WiFi connection lost: " + error.text());
    case Kind::WifiTimeout:
      return TransferError::transport_dead("WiFi timeout: " + error.text());
    case Kind::WifiTcpError:
      return TransferError::transport_dead("WiFi TCP error: " + error.text());
    default:
      return TransferError::protocol(error.display());
  }
}

boost::asio::awaitable<void> relay_wifi_progress(runtime::mpsc::Receiver<TcpProgress> inner,
                                                 quorvelle::ProgressSender caller) {
  for (;;) {
    auto update = co_await inner.recv();
    if (!update) break;
    auto sent = co_await caller.send(
        quorvelle::TransferProgress{update->bytes_written, update->expected_size});
    if (!sent) break;
  }
  inner.close();
}

TransferResult<std::vector<std::string>> WifiFileTransfer::list_dirs() {
  ReplyRule<std::vector<std::string>> rule =
      [dirs = UniqueTexts{}](const std::string& text) mutable -> Verdict<std::vector<std::string>> {
    constexpr std::string_view kDir = "MCU&DIRS&";
    if (text.starts_with(kDir)) {
      auto name = trim_white_space(std::string_view(text).substr(kDir.size()));
      if (!name.empty()) dirs.add(std::move(name));
      return std::nullopt;
    }
    if (text.starts_with("MCU&DIRS_SUM&")) return std::move(dirs).take();
    return std::nullopt;
  };
  co_return co_await command_exchange(manager_, "APP&LIST_DIRS", "dir_list_timeout",
                                      std::move(rule), &wifi_transfer_error);
}

TransferResult<std::vector<quorvelle::DeviceFileEntry>> WifiFileTransfer::list_files(
    std::string dir) {
  // The folder goes into the recorder's command: the same one rule as every path component.
  if (auto checked = quorvelle::check_path_components({dir}); !checked) {
    co_return std::unexpected(checked.error());
  }
  using Entries = std::vector<quorvelle::DeviceFileEntry>;
  struct Listing {
    Entries entries;
    std::optional<std::uint32_t> count;
  };
  ReplyRule<Entries> rule = [listing =
                                 Listing{}](const std::string& text) mutable -> Verdict<Entries> {
    auto line = tavio::quorvelle::parse_file_list(text);
    if (!line) {
      return std::unexpected(QuorvelleError::protocol(
          "file list parse: " + std::string(tavio::quorvelle::file_list_error_name(line.error()))));
    }
    if (auto* entry = std::get_if<tavio::quorvelle::FileListLine::Entry>(&line->value)) {
      listing.entries.push_back(
          {std::move(entry->recording.name), entry->recording.size.value_or(0)});
    } else if (auto* count = std::get_if<tavio::quorvelle::FileListLine::Count>(&line->value)) {
      listing.count = count->n;
    }
    // The count may come before or after the entries.
    if (listing.count && listing.entries.size() >= *listing.count) {
      return std::move(listing.entries);
    }
    return std::nullopt;
  };
  co_return co_await command_exchange(manager_,
                                      tavio::quorvelle::protocol::format_list_command(dir),
                                      "file_list_timeout", std::move(rule), &wifi_transfer_error);
}

TransferResult<void> WifiFileTransfer::delete_file(std::string dir, std::string name) {
  if (auto checked = quorvelle::check_path_components({dir, name}); !checked) {
    co_return std::unexpected(checked.error());
  }
  ReplyRule<std::monostate> rule = [refused = "device refused to delete " + dir + "/" + name](
                                       const std::string& text) -> Verdict<std::monostate> {
    const auto reply = trim_reply(text);
    if (reply == "MCU&D&ERR") return std::unexpected(QuorvelleError::sync(refused));
    if (reply == "MCU&D" || reply == "MCU&OFF") return std::monostate{};
    return std::nullopt;
  };
  auto deleted = co_await command_exchange(
      manager_, tavio::quorvelle::protocol::format_delete_command(dir, name), "delete_file_timeout",
      std::move(rule), &delete_failure);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  co_return std::expected<void, TransferError>{};
}

TransferResult<void> WifiFileTransfer::download_file(std::string dir, std::string name,
                                                     fs::path destination,
                                                     quorvelle::ProgressSender progress,
                                                     std::uint64_t expected_size) {
  if (auto checked = quorvelle::check_path_components({dir, name}); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto* rt = runtime::Runtime::current();
  auto [inner_tx, inner_rx] = runtime::mpsc::channel<TcpProgress>(kInnerProgressCapacity);
  auto relay = rt->spawn(relay_wifi_progress(std::move(inner_rx), std::move(progress)));

  std::optional<WifiDownloadGuard> guard;
  {
    auto slot = co_await manager_.downloader()->lock();
    if (!slot->has_value()) co_return std::unexpected(TransferError::not_connected());
    // Taken and guarded with no suspension in between: an abandoned download finds the
    // downloader either in the slot or in the guard.
    guard.emplace(manager_, std::move(**slot), manager_.generation()->load());
    slot->reset();
  }

  // The part file is made before the first byte arrives (it may create folders): on the
  // blocking pool, with the downloader already guarded.
  auto create = [destination]() { return quorvelle::PartFile::create(destination); };
  auto created = co_await rt->spawn_blocking(std::move(create));
  std::optional<PartFileSink> sink;
  std::optional<TransferError> failure;
  if (!created) {
    failure =
        TransferError::io(std::make_error_code(std::errc::io_error), "background task failed");
  } else if (!*created) {
    failure = TransferError::io(created->error());
  } else {
    sink.emplace(destination, std::move(**created));
    auto downloaded =
        co_await guard->lent().download_file(dir, name, expected_size, *sink, std::move(inner_tx));
    if (!downloaded) {
      failure = sink->failure() ? TransferError::io(*sink->failure())
                                : wifi_transfer_error(downloaded.error());
    }
  }
  // Given back by a task of its own: a caller that gives up while it waits for the slot's lock
  // no longer loses the downloader.
  auto returned = rt->spawn(give_back(manager_, guard->take(), guard->generation()));
  guard.reset();
  (void)co_await returned.join();
  // The sink (and with it the part file) goes on the way out.
  if (failure) co_return std::unexpected(std::move(*failure));

  relay.abort();
  (void)co_await relay.join();

  // Flushed to disk and renamed on the blocking pool; a failed commit removes the part file.
  auto commit = [part = sink->take_part()]() mutable -> std::expected<void, TransferError> {
    if (!part) return std::unexpected(TransferError::io(std::make_error_code(std::errc::io_error)));
    if (auto error = part->commit()) return std::unexpected(TransferError::io(error));
    return {};
  };
  auto committed = co_await rt->spawn_blocking(std::move(commit));
  if (!committed) {
    co_return std::unexpected(
        TransferError::io(std::make_error_code(std::errc::io_error), "background task failed"));
  }
  co_return std::move(*committed);
}

boost::asio::awaitable<
    std::expected<std::shared_ptr<quorvelle::DeviceFileTransfer>, quorvelle::BulkSyncError>>
open_wifi_transfer(const WifiTransferManager& manager) {
  bool held = false;
  {
    auto slot = co_await manager.downloader()->lock();
    held = slot->has_value();
  }
  if (!held) {
    co_return std::unexpected(
        quorvelle::BulkSyncError(quorvelle::BulkSyncError::Kind::wifi_not_ready));
  }
  co_return std::make_shared<WifiFileTransfer>(manager);
}

boost::asio::awaitable<
    std::expected<std::shared_ptr<quorvelle::DeviceFileTransfer>, quorvelle::BulkSyncError>>
WifiTransferOpener::open() {
  co_return co_await open_wifi_transfer(manager_);
}

std::shared_ptr<quorvelle::TransferOpener> make_wifi_transfer_opener(
    const WifiTransferManager& manager) {
  return std::make_shared<WifiTransferOpener>(manager);
}

}  // namespace tavio::app
