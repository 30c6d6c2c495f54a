/*
 * Feeds raw poller events through one coroutine that takes them in turn, holds each mount for the
 * debounce, checks it again and sends on what still counts. That second check and the probes
 * handed to the poller both rest on stat_root and probe_record_folder. The start overload without
 * a poller builds the machine's own and passes it to the other, which makes the channel and spawns
 * the coroutine.
 */
#include "plugins/quorvelle/usb/volume_watcher.h"

#include <memory>
#include <optional>

#include "base/log.h"
#include "plugins/quorvelle/usb/record_folder_probe.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace fs = std::filesystem;
namespace volumes = platform::volumes;

namespace {

constexpr std::string_view kVolumeWatcherTarget = "quorvelle::usb::volume_watcher";

boost::asio::awaitable<void> run_volume_watcher(volumes::VolumePoller poller,
                                                runtime::mpsc::Sender<UsbVolumeEvent> out,
                                                VolumeWatcherOptions options) {
  // The root of the latest mount that passed the check. A second confirmed mount overwrites it:
  // after /media/a and then /media/b, an unmount of /media/a is dropped.
  std::optional<fs::path> confirmed;
  for (;;) {
    auto raw = co_await poller.events.recv();
    if (!raw) break;
    auto event = std::move(*raw);
    switch (event.kind) {
      case UsbVolumeEvent::Kind::AccessDenied:
        (void)co_await out.send(std::move(event));
        break;
      case UsbVolumeEvent::Kind::Mounted: {
        TAVIO_INFO(kVolumeWatcherTarget, "[Quorvelle USB] volume mount detected, debouncing: {}",
                   event.mount_path.string());
        co_await runtime::sleep(options.debounce);
        // A mount that fails here leaves `confirmed` untouched, so a brief volume does not
        // displace one confirmed earlier.
        if (!options.confirm(event.mount_path)) {
          TAVIO_DEBUG(kVolumeWatcherTarget, "[Quorvelle USB] volume disappeared during debounce");
          break;
        }
        confirmed = event.mount_path;
        TAVIO_INFO(kVolumeWatcherTarget, "[Quorvelle USB] volume confirmed: {}",
                   event.mount_path.string());
        (void)co_await out.send(std::move(event));
        break;
      }
      case UsbVolumeEvent::Kind::Unmounted:
        // fs::path compares component by component.
        if (!confirmed || *confirmed != event.mount_path) break;
        confirmed.reset();
        TAVIO_INFO(kVolumeWatcherTarget, "[Quorvelle USB] volume unmounted: {}",
                   event.mount_path.string());
        (void)co_await out.send(std::move(event));
        break;
    }
  }
  // Leaving releases the poller handle, which stops the poller.
}

}  // namespace

bool record_volume_present(const fs::path& root) {
  if (volumes::stat_root(root)) return false;
  // Every outcome but a directory becomes false here, a refusal included, while the poller's probe
  // below keeps refusals and errors apart.
  return probe_record_folder(root).outcome == RecordFolderProbe::Outcome::Directory;
}

volumes::VolumeProbes record_volume_probes() {
  return {.root_status = &volumes::stat_root, .probe_root = [](const fs::path& root) {
            const auto probe = probe_record_folder(root);
            using Outcome = RecordFolderProbe::Outcome;
            using Root = volumes::RootProbe::Outcome;
            // A plain file named RECORD counts the same as no RECORD at all. Failed leaves the
            // switch for the last return, which keeps its error.
            switch (probe.outcome) {
              case Outcome::Directory:
                return volumes::RootProbe{Root::Volume, {}};
              case Outcome::NotDirectory:
              case Outcome::NotFound:
                return volumes::RootProbe{Root::NotVolume, {}};
              case Outcome::AccessDenied:
                return volumes::RootProbe{Root::AccessDenied, probe.error};
              case Outcome::Failed:
                break;
            }
            return volumes::RootProbe{Root::Failed, probe.error};
          }};
}

VolumeWatcher VolumeWatcher::start(runtime::Runtime& rt) {
  return start(rt, volumes::start_volume_poller(
                       rt, kCapacity, volumes::machine_volume_options(record_volume_probes())));
}

VolumeWatcher VolumeWatcher::start(runtime::Runtime& rt, volumes::VolumePoller poller,
                                   VolumeWatcherOptions options) {
  // The coroutine calls confirm without testing it, and an empty std::function throws when called,
  // so the default goes in before the options are moved.
  if (!options.confirm) options.confirm = &record_volume_present;
  auto [sender, receiver] = runtime::mpsc::channel<UsbVolumeEvent>(kCapacity);
  rt.spawn_detached(run_volume_watcher(std::move(poller), std::move(sender), std::move(options)),
                    "usb volume watcher");
  return VolumeWatcher(std::move(receiver));
}

}  // namespace tavio::quorvelle
