#include "plugins/quorvelle/quorvelle_plugin.h"

#include <nlohmann/json.hpp>

#include "platform/credentials/credential_store.h"
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "plugins/quorvelle/crypto/keychain.h"
#include "plugins/quorvelle/usb/forward_volume_events.h"
#include "runtime/runtime.h"
#include "shell/app_handle.h"

namespace tavio::quorvelle {

namespace {

constexpr std::size_t kStreamProcessorQueueCapacity = 16;

}  // namespace

std::unique_ptr<shell::Plugin> quorvelle_plugin_init(QuorvellePluginOptions options) {
  return shell::PluginBuilder("quorvelle")
      .setup([options = std::move(options)](const shell::AppHandle& app) -> shell::Result<> {
        std::function<platform::ble::BlePlatform()> make_sim;
        if (options.make_sim_ble) {
          make_sim = [&app, &options] { return options.make_sim_ble(app.runtime()); };
        }
        DeviceLinks links{
            platform::ble::make_ble_platform(make_sim),
            std::make_shared<DeviceKeychain>(platform::credentials::make_credential_store())};
        // The stream processor of live audio comes with the plugin's commands; until then its
        // queue has no reader and every request to it answers that it is closed.
        auto [stream_processor, unread] =
            StreamProcessorHandle::channel(kStreamProcessorQueueCapacity);
        app.manage(std::make_shared<DeviceManagerHandle>(
            DeviceManagerHandle::spawn(app.runtime(), stream_processor, std::move(links))));
        // The recorder's USB volume is watched for the life of the program.
        auto usb_volume = std::make_shared<UsbVolumeManager>();
        app.runtime().spawn_detached(
            forward_usb_volume_events(VolumeWatcher::start(app.runtime()), usb_volume,
                                      [app](std::string_view event, nlohmann::json payload) {
                                        (void)app.emit(event, std::move(payload));
                                      }),
            "usb volume events");
        app.manage(std::move(usb_volume));
        return {};
      })
      .build();
}

}  // namespace tavio::quorvelle
