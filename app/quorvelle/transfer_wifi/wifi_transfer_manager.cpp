#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"

namespace tavio::app {

WifiTransferManager::WifiTransferManager()
    : downloader_(std::make_shared<WifiDownloaderSlot>()),
      active_(std::make_shared<std::atomic<bool>>(false)),
      generation_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::uint64_t WifiTransferManager::begin_setup() const { return generation_->fetch_add(1) + 1; }

boost::asio::awaitable<std::optional<tavio::quorvelle::wifi::WifiDownloader>>
WifiTransferManager::install(std::uint64_t ticket,
                             tavio::quorvelle::wifi::WifiDownloader downloader) const {
  auto slot = co_await downloader_->lock();
  if (generation_->load() != ticket) co_return std::move(downloader);
  *slot = std::move(downloader);
  // Under the lock: a teardown that starts now clears it again once it has the slot.
  active_->store(true);
  co_return std::nullopt;
}

bool WifiTransferManager::holds_downloader_now() const {
  auto slot = downloader_->try_lock();
  return slot && (*slot)->has_value();
}

boost::asio::awaitable<void> teardown_wifi(const WifiTransferManager& manager) {
  manager.generation()->fetch_add(1);
  manager.active()->store(false);
  auto slot = co_await manager.downloader()->lock();
  // A set-up that held the lock when this teardown began may have marked its link active.
  manager.active()->store(false);
  if (!slot->has_value()) co_return;
  // The downloader's teardown writes "tearing down WiFi" and "WiFi teardown complete" itself.
  co_await tavio::quorvelle::wifi::teardown_wifi_copy2(**slot);
  slot->reset();
}

boost::asio::awaitable<bool> WifiLinkTeardown::is_active() { co_return manager_.active()->load(); }

boost::asio::awaitable<void> WifiLinkTeardown::teardown() { co_await teardown_wifi(manager_); }

}  // namespace tavio::app
