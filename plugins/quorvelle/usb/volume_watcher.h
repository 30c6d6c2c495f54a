#pragma once
// Between the volume poller and the channel: a reported mount counts only once it is still there
// 2 s later with its RECORD folder; an unmount counts only for the confirmed volume; refusals to
// read pass straight on. One raw event is handled at a time, so a refusal that arrives during a
// debounce follows it. The task runs until the poller's stream ends.

#include <filesystem>
#include <functional>

#include "platform/volumes/volume_poller.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

using platform::volumes::UsbVolumeEvent;

struct VolumeWatcherOptions {
  runtime::Duration debounce = std::chrono::seconds(2);
  // Whether a debounced mount is still a recorder volume; the real file system by default.
  std::function<bool(const std::filesystem::path&)> confirm;
};

// Readable (following links) and holding a RECORD directory.
bool record_volume_present(const std::filesystem::path& root);

// The probes the poller uses to tell recorder volumes: the root's metadata, then its RECORD
// folder.
platform::volumes::VolumeProbes record_volume_probes();

class VolumeWatcher {
 public:
  static constexpr std::size_t kCapacity = 16;

  // Starts the machine's (or the simulation's) poller and the watcher over it.
  static VolumeWatcher start(runtime::Runtime& rt);
  // Over a given poller; the watcher owns it from now on.
  static VolumeWatcher start(runtime::Runtime& rt, platform::volumes::VolumePoller poller,
                             VolumeWatcherOptions options = {});

  // The confirmed events, in order; "closed" once the watcher has ended.
  runtime::mpsc::Receiver<UsbVolumeEvent>& events() { return events_; }

 private:
  explicit VolumeWatcher(runtime::mpsc::Receiver<UsbVolumeEvent> events)
      : events_(std::move(events)) {}
  runtime::mpsc::Receiver<UsbVolumeEvent> events_;
};

}  // namespace tavio::quorvelle
