#pragma once
// The recording sources for the UI: input devices, output devices and one output entry per
// process that plays audio, each device marked when it is the system's default.
//
// One instance lives for the whole program (managed state). It enumerates afresh on every
// call; the summary of the last list only keeps the log quiet while nothing changes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/capture_devices/audio_device_records.h"
#include "app/audio/windows_audio_sessions/audio_session_processes.h"
#include "app/audio/windows_audio_sessions/poisonable_mutex.h"
#include "platform/audio/host.h"

namespace tavio::app::audio {

inline constexpr std::string_view kProcessSourcePrefix = "__PROCESS__:";

struct DeviceListSnapshot {
  std::vector<std::string> inputs;   // sorted
  std::vector<std::string> outputs;  // sorted; process entries by display name
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  friend bool operator==(const DeviceListSnapshot&, const DeviceListSnapshot&) = default;
};

class RecordingDeviceList {
 public:
  RecordingDeviceList(std::shared_ptr<platform::audio::Host> host,
                      std::shared_ptr<AudioSessionProcesses> processes);

  // Never fails: every failure shortens the list and is logged.
  AudioDeviceList enumerate_recording_devices();

  void poison_cache_for_test();

 private:
  void log_change(const DeviceListSnapshot& now);

  std::shared_ptr<platform::audio::Host> host_;
  std::shared_ptr<AudioSessionProcesses> processes_;
  PoisonableMutex<std::optional<DeviceListSnapshot>> cache_;
};

}  // namespace tavio::app::audio
