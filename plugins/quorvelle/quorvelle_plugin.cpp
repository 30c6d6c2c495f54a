#include "plugins/quorvelle/quorvelle_plugin.h"

#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"

namespace tavio::quorvelle {

namespace {

constexpr std::size_t kStreamProcessorQueueCapacity = 16;

}  // namespace

std::unique_ptr<shell::Plugin> quorvelle_plugin_init() {
  return shell::PluginBuilder("quorvelle")
      .setup([](const shell::AppHandle& app) -> shell::Result<> {
        // The stream processor of live audio comes with the plugin's commands; until then its
        // queue has no reader and every request to it answers that it is closed.
        auto [stream_processor, unread] =
            StreamProcessorHandle::channel(kStreamProcessorQueueCapacity);
        app.manage(std::make_shared<DeviceManagerHandle>(
            DeviceManagerHandle::spawn(app.runtime(), stream_processor)));
        return {};
      })
      .build();
}

}  // namespace tavio::quorvelle
