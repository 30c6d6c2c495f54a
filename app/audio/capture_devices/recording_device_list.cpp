#include "app/audio/capture_devices/recording_device_list.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/audio/windows_audio_sessions/debug_text.h"
#include "base/log.h"

namespace tavio::app::audio {

namespace {

constexpr const char* kTarget = "app::audio::capture_devices";
constexpr const char* kUnknownDevice = "Unknown Device";

using platform::audio::DevicePtr;

std::optional<std::string> default_name(const DevicePtr& device) {
  if (!device) return std::nullopt;
  auto name = device->name();
  if (!name) return std::nullopt;
  return *name;
}

std::vector<DevicePtr> listed_or_empty(
    std::expected<std::vector<DevicePtr>, platform::audio::AudioError> devices,
    const char* direction) {
  if (devices) return std::move(*devices);
  TAVIO_ERROR(kTarget, "Failed to enumerate {} devices: {}", direction,
              devices.error().debug_string());
  TAVIO_WARN(kTarget, "Using empty {} devices list due to enumeration failure", direction);
  return {};
}

std::vector<AudioDeviceInfo> device_entries(const std::vector<DevicePtr>& devices,
                                            const std::string& default_for_comparison,
                                            const char* direction) {
  std::vector<AudioDeviceInfo> out;
  for (const auto& device : devices) {
    auto name = device->name();
    if (!name) {
      TAVIO_WARN(kTarget, "Failed to get {} device name: {}", direction,
                 name.error().debug_string());
      continue;
    }
    TAVIO_DEBUG(kTarget, "Found {} device: {}", direction, *name);
    const bool is_default = *name == default_for_comparison;
    out.push_back({std::move(*name), is_default, std::nullopt, std::nullopt});
  }
  return out;
}

// Sorted set difference a \ b, each text once.
std::vector<std::string> only_in(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  const std::set<std::string> in_b(b.begin(), b.end());
  std::set<std::string> out;
  for (const auto& s : a) {
    if (!in_b.contains(s)) out.insert(s);
  }
  return {out.begin(), out.end()};
}

}  // namespace

RecordingDeviceList::RecordingDeviceList(std::shared_ptr<platform::audio::Host> host,
                                         std::shared_ptr<AudioSessionProcesses> processes)
    : host_(std::move(host)), processes_(std::move(processes)) {}

AudioDeviceList RecordingDeviceList::enumerate_recording_devices() {
  const auto inputs = listed_or_empty(host_->input_devices(), "input");
  const auto default_input = default_name(host_->default_input_device());
  const auto outputs = listed_or_empty(host_->output_devices(), "output");
  const auto default_output = default_name(host_->default_output_device());

  AudioDeviceList list;
  list.input_devices = device_entries(inputs, default_input.value_or(kUnknownDevice), "input");
  list.output_devices = device_entries(outputs, default_output.value_or(kUnknownDevice), "output");

  auto processes = processes_->list_audio_session_processes();
  if (!processes) {
    TAVIO_DEBUG(kTarget, "Process loopback enumeration returned error: {}", processes.error());
  } else {
    for (const auto& p : *processes) {
      list.output_devices.push_back({std::string(kProcessSourcePrefix) + std::to_string(p.pid),
                                     false, p.name, p.icon_data_url});
    }
  }

  DeviceListSnapshot snapshot{{}, {}, default_input, default_output};
  for (const auto& d : list.input_devices) snapshot.inputs.push_back(d.name);
  for (const auto& d : list.output_devices) {
    snapshot.outputs.push_back(d.display_name.value_or(d.name));
  }
  std::sort(snapshot.inputs.begin(), snapshot.inputs.end());
  std::sort(snapshot.outputs.begin(), snapshot.outputs.end());
  log_change(snapshot);
  return list;
}

void RecordingDeviceList::log_change(const DeviceListSnapshot& now) {
  std::optional<DeviceListSnapshot> previous;
  {
    auto cache = cache_.lock();
    if (cache.was_poisoned()) {
      TAVIO_WARN(kTarget, "[Audio devices] Snapshot cache mutex was poisoned, recovering");
    }
    if (cache->has_value() && **cache == now) {
      TAVIO_DEBUG(kTarget, "[Audio devices] No change");
      return;
    }
    previous = std::exchange(*cache, now);
  }

  static const std::vector<std::string> kNone;
  const auto& old_inputs = previous ? previous->inputs : kNone;
  const auto& old_outputs = previous ? previous->outputs : kNone;
  TAVIO_LOG_FIELDS(::tavio::log::Level::debug, kTarget,
                   ({{"inputs", list_text(now.inputs)},
                     {"outputs", list_text(now.outputs)},
                     {"default_input", optional_text(now.default_input)},
                     {"default_output", optional_text(now.default_output)}}),
                   "[Audio devices] Snapshot detail (debug)");
  TAVIO_LOG_FIELDS(::tavio::log::Level::info, kTarget,
                   ({{"input_count", std::to_string(now.inputs.size())},
                     {"output_count", std::to_string(now.outputs.size())},
                     {"added_inputs", list_text(only_in(now.inputs, old_inputs))},
                     {"removed_inputs", list_text(only_in(old_inputs, now.inputs))},
                     {"added_outputs", list_text(only_in(now.outputs, old_outputs))},
                     {"removed_outputs", list_text(only_in(old_outputs, now.outputs))},
                     {"default_input_present", now.default_input ? "true" : "false"},
                     {"default_output_present", now.default_output ? "true" : "false"},
                     {"first_enumeration", previous ? "false" : "true"}}),
                   "[Audio devices] Device list changed");

  if (!now.default_input && (!previous || previous->default_input)) {
    TAVIO_WARN(kTarget, "Could not get default input device name");
  } else if (now.default_input && previous && !previous->default_input) {
    TAVIO_INFO(kTarget, "Default input device recovered: {}", *now.default_input);
  }
  if (!now.default_output && (!previous || previous->default_output)) {
    TAVIO_WARN(kTarget, "Could not get default output device name");
  } else if (now.default_output && previous && !previous->default_output) {
    TAVIO_INFO(kTarget, "Default output device recovered: {}", *now.default_output);
  }
}

void RecordingDeviceList::poison_cache_for_test() {
  try {
    auto guard = cache_.lock();
    throw std::runtime_error("poisoned for test");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace tavio::app::audio
