#pragma once
// The program's one Wi-Fi link to the recorder's hotspot. Three shared members, shared by every
// copy of the manager:
// - `downloader`: an asynchronous mutex around the established link's downloader, empty while
//   no link is usable or a download has taken it out;
// - `active`: a link was established and no teardown has started since;
// - `generation`: counts set-ups and teardowns, so that a set-up that finishes after a later
//   set-up or teardown began installs nothing;
// - `last_setup`: the generation the latest set-up began with, which tells a link that went
//   stale because a newer set-up replaces it (only its handles go) from one that a teardown
//   ended (it is torn down, so the computer does not stay on the hotspot).
// Nobody watches the link; a lost hotspot shows as a failed transfer, and the link stays until
// a teardown runs.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/quorvelle/transfer/device_file_transfer.h"
#include "plugins/quorvelle/wifi/session/wifi_downloader.h"
#include "runtime/async_mutex.h"
#include "shell/app_handle.h"

namespace tavio::app {

using WifiDownloaderSlot =
    runtime::AsyncMutex<std::optional<tavio::quorvelle::wifi::WifiDownloader>>;

class WifiTransferManager {
 public:
  WifiTransferManager();

  const std::shared_ptr<WifiDownloaderSlot>& downloader() const { return downloader_; }
  const std::shared_ptr<std::atomic<bool>>& active() const { return active_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& generation() const { return generation_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& last_setup() const { return last_setup_; }

  // A set-up's ticket: the generation after its own increment.
  std::uint64_t begin_setup() const;
  // Stores the downloader and marks the link active, only when no set-up or teardown began
  // after `ticket` was taken; otherwise hands it back (the caller undoes its set-up).
  boost::asio::awaitable<std::optional<tavio::quorvelle::wifi::WifiDownloader>> install(
      std::uint64_t ticket, tavio::quorvelle::wifi::WifiDownloader downloader) const;
  // Whether a downloader sits in the slot at this instant; a lock held by anyone counts as
  // empty. Never waits.
  bool holds_downloader_now() const;
  // Whether a set-up began after `generation` was read; that set-up then owns the link.
  bool setup_begun_since(std::uint64_t generation) const;

 private:
  std::shared_ptr<WifiDownloaderSlot> downloader_;
  std::shared_ptr<std::atomic<bool>> active_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::shared_ptr<std::atomic<std::uint64_t>> last_setup_;
};

// Lets go of a link that went stale after `generation` was read (a set-up overtaken, a downloader
// that came back or was abandoned after a teardown started). When a newer set-up began since, it
// owns the hotspot and only this link's handles are released; otherwise nothing will use the
// hotspot again and the link is torn down (recorder, data connection, previous network).
boost::asio::awaitable<void> release_stale_link(const WifiTransferManager& manager,
                                                tavio::quorvelle::wifi::WifiDownloader downloader,
                                                std::uint64_t generation);

// Ends whatever link the manager holds: the generation moves on and `active` clears first, then,
// under the slot's lock, a held downloader runs the recorder's and the network's teardown and
// the slot is emptied. Never fails; with an empty slot it only moves the generation on.
// `lock_wait`: the longest wait for the slot's lock (none: as long as it takes); when it passes,
// the held downloader is left alone and false is returned.
boost::asio::awaitable<bool> teardown_wifi(
    const WifiTransferManager& manager, std::optional<runtime::Duration> lock_wait = std::nullopt);

// The teardown handle of a selection while the Wi-Fi manager is registered. Its teardown tells
// the pages "wifi:disconnected" afterwards, also when there was no link.
class WifiLinkTeardown final : public app::quorvelle::LinkTeardown {
 public:
  WifiLinkTeardown(shell::AppHandle app, WifiTransferManager manager)
      : app_(std::move(app)), manager_(std::move(manager)) {}
  boost::asio::awaitable<bool> is_active() override;
  boost::asio::awaitable<void> teardown() override;

 private:
  shell::AppHandle app_;
  WifiTransferManager manager_;
};

// "wifi:disconnected" with {}; a failed emit is ignored.
void emit_wifi_disconnected(const shell::AppHandle& app);

}  // namespace tavio::app
