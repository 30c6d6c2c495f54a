#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"

#include <nlohmann/json.hpp>

namespace tavio::app {

WifiTransferManager::WifiTransferManager()
    : downloader_(std::make_shared<WifiDownloaderSlot>()),
      active_(std::make_shared<std::atomic<bool>>(false)),
      generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      last_setup_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::uint64_t WifiTransferManager::begin_setup() const {
  const std::uint64_t ticket = generation_->fetch_add(1) + 1;
  // Two set-ups may begin at once: the larger ticket stays.
  std::uint64_t seen = last_setup_->load();
  while (seen < ticket && !last_setup_->compare_exchange_weak(seen, ticket)) {
  }
  return ticket;
}

bool WifiTransferManager::setup_begun_since(std::uint64_t generation) const {
  return last_setup_->load() > generation;
}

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

boost::asio::awaitable<bool> teardown_wifi(const WifiTransferManager& manager,
                                           std::optional<runtime::Duration> lock_wait) {
  manager.generation()->fetch_add(1);
  manager.active()->store(false);
  std::optional<WifiDownloaderSlot::Guard> slot;
  if (lock_wait) {
    auto locked = co_await manager.downloader()->lock_for(*lock_wait);
    if (!locked) co_return false;
    slot.emplace(std::move(*locked));
  } else {
    slot.emplace(co_await manager.downloader()->lock());
  }
  // A set-up that held the lock when this teardown began may have marked its link active.
  manager.active()->store(false);
  if (!(*slot)->has_value()) co_return true;
  // The downloader's teardown writes "tearing down WiFi" and "WiFi teardown complete" itself.
  co_await tavio::quorvelle::wifi::teardown_wifi_copy2(***slot);
  (*slot)->reset();
  co_return true;
}

boost::asio::awaitable<void> release_stale_link(const WifiTransferManager& manager,
                                                tavio::quorvelle::wifi::WifiDownloader downloader,
                                                std::uint64_t generation) {
  if (manager.setup_begun_since(generation)) co_return;
  co_await tavio::quorvelle::wifi::teardown_wifi_copy2(downloader);
}

void emit_wifi_disconnected(const shell::AppHandle& app) {
  (void)app.emit("wifi:disconnected", nlohmann::json::object());
}

boost::asio::awaitable<bool> WifiLinkTeardown::is_active() { co_return manager_.active()->load(); }

boost::asio::awaitable<void> WifiLinkTeardown::teardown() {
  (void)co_await teardown_wifi(manager_);
  emit_wifi_disconnected(app_);
}

}  // namespace tavio::app
