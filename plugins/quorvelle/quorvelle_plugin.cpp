#include "plugins/quorvelle/quorvelle_plugin.h"

#include <nlohmann/json.hpp>

#include "platform/credentials/credential_store.h"
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/actor/stream_processor.h"
#include "plugins/quorvelle/crypto/keychain.h"
#include "plugins/quorvelle/ota/firmware_update.h"
#include "plugins/quorvelle/usb/forward_volume_events.h"
#include "runtime/runtime.h"
#include "shell/app_handle.h"
#include "shell/path_resolver.h"

namespace tavio::quorvelle {

namespace {

// Beside the sync store, in the local data folder; the temporary folder when there is none.
std::filesystem::path offline_cache_dir(const shell::PathResolver& paths) {
  auto base = paths.resolve(shell::BaseDirectory::app_local_data);
  if (!base) base = paths.resolve(shell::BaseDirectory::temp);
  const std::filesystem::path root = base ? *base : std::filesystem::temp_directory_path();
  return root / "Tavio_data" / "quorvelle" / "offline-cache";
}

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
            std::make_shared<DeviceKeychain>(platform::credentials::make_credential_store()),
            offline_cache_dir(app.path()), ota::firmware_update_body(app.path())};
        // The stream processor comes before the device manager, which holds its handle; its
        // feeds stay managed state for the event forwarder and the online session.
        auto stream_processor = spawn_stream_processor(app.runtime());
        app.manage(std::make_shared<StreamFeeds>(stream_processor.feeds));
        app.manage(std::make_shared<DeviceManagerHandle>(DeviceManagerHandle::spawn(
            app.runtime(), std::move(stream_processor.handle), std::move(links))));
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
