// The device plugin's headers name `quorvelle::` from inside tavio::app, which finds
// tavio::app::quorvelle once that is declared: they come first.
#include "plugins/quorvelle/actor/device_manager_handle.h"
// (separate block: the order above matters)
#include "app/quorvelle/bulk_download/device_manager_access.h"

namespace tavio::app::quorvelle {
namespace {

// Forwards to the plugin's handle and shares ownership of it. The coroutines that send requests
// first copy `handle_` into a local: the copy lives in the coroutine frame, so the handle stays
// alive even if this object is released while a reply is pending.
class PluginDeviceManager final : public DeviceManagerAccess {
 public:
  explicit PluginDeviceManager(std::shared_ptr<tavio::quorvelle::DeviceManagerHandle> handle)
      : handle_(std::move(handle)) {}

  DeviceRecordingState recording_state() const override {
    // The published state is only the input here; the guard decides what is reported, so the two
    // can differ.
    return handle_->recorder_guard()->recording_state(handle_->snapshot().recording_state);
  }

  bool wifi_held() const override { return handle_->recorder_guard()->wifi_held(); }

  boost::asio::awaitable<void> wifi_released(runtime::Duration limit) const override {
    // The guard is held in a local for the whole wait. What the wait yields is dropped, so a
    // caller who must know whether the hold ended asks `wifi_held()` afterwards.
    auto guard = handle_->recorder_guard();
    (void)co_await guard->wifi_released(limit);
  }

  std::optional<std::string> device_serial() const override {
    return handle_->snapshot().serial_number;
  }

  boost::asio::awaitable<std::expected<void, std::string>> request_link_mode(
      LinkMode mode) override {
    auto handle = handle_;
    auto reply = co_await handle->request_link_mode(mode);
    if (!reply) co_return std::unexpected(reply.error().display());
    co_return std::expected<void, std::string>{};
  }

  boost::asio::awaitable<void> request_for_bulk_download(bool active) override {
    auto handle = handle_;
    co_await handle->request_for_bulk_download(active);
  }

  boost::asio::awaitable<std::expected<std::shared_ptr<tavio::quorvelle::SyncManager>, std::string>>
  request_sync_manager() override {
    auto handle = handle_;
    auto reply = co_await handle->request_download_link();
    // This hands back the error's code, while `request_link_mode` hands back display text; the two
    // strings are not interchangeable.
    if (!reply) co_return std::unexpected(reply.error().error_code());
    co_return std::move(*reply);
  }

 private:
  std::shared_ptr<tavio::quorvelle::DeviceManagerHandle> handle_;
};

}  // namespace

DeviceManagerAccessor app_device_manager(shell::AppHandle app) {
  return [app]() -> std::shared_ptr<DeviceManagerAccess> {
    auto handle = app.try_state<tavio::quorvelle::DeviceManagerHandle>();
    if (!handle) return nullptr;
    return std::make_shared<PluginDeviceManager>(std::move(handle));
  };
}

std::optional<std::string> connected_recorder_serial(const DeviceManagerAccessor& device_manager) {
  // Calling an empty `std::function` throws, so an unset accessor is tested first and ends up like
  // a null manager.
  auto manager = device_manager ? device_manager() : nullptr;
  if (!manager) return std::nullopt;
  auto serial = manager->device_serial();
  // An empty serial counts as unknown, so no caller compares rows with "".
  if (!serial || serial->empty()) return std::nullopt;
  return serial;
}

}  // namespace tavio::app::quorvelle
