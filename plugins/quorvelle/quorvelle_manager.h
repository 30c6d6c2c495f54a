#pragma once
// The application's view of the device plugin: the device manager's handle, the device-state
// watch (the recorder's current file name and serial number come through it) and the live audio
// frames of the stream processor. Registered as managed state by the plugin's set-up; code
// outside the plugin finds it by type and must cope with its absence (no device plugin).

#include <atomic>
#include <memory>
#include <utility>

#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/actor/stream_processor.h"

namespace tavio::quorvelle {

class QuorvelleManager {
 public:
  QuorvelleManager(DeviceManagerHandle handle, StreamFeeds feeds)
      : handle_(std::move(handle)), feeds_(std::move(feeds)) {}

  const DeviceManagerHandle& handle() const { return handle_; }
  // A watcher of the published device state; its first wait ends at the next publication.
  DeviceStateWatcher watch_state() const { return handle_.watch(); }
  DeviceState snapshot() const { return handle_.snapshot(); }
  // The current link's account of what the recorder is doing; none between links.
  std::shared_ptr<RecorderAccount> recorder_account() const {
    return handle_.recorder_guard()->account();
  }
  // A new receiver of the recorder's audio frames, from the next frame on.
  runtime::broadcast::Receiver<AudioFrame> raw_audio_receiver() const {
    return feeds_.subscribe_frames();
  }
  // Live audio packets lost before they became frames, counted since the plugin started.
  std::uint64_t live_audio_losses() const { return feeds_.input_losses(); }
  // The number of the last live audio frame forwarded (see StreamFeeds::frames_forwarded).
  std::uint64_t live_frames_forwarded() const { return feeds_.frames_forwarded(); }
  // Set by the automatic bulk sync whenever it finds the recorder's USB volume mounted.
  std::atomic<bool>& usb_connected() { return usb_connected_; }

 private:
  DeviceManagerHandle handle_;
  StreamFeeds feeds_;
  std::atomic<bool> usb_connected_{false};
};

}  // namespace tavio::quorvelle
