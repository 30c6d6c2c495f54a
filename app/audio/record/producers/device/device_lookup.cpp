/*
 * Finds the device a capture opens and then the configuration for it. Both lookups share one
 * search that logs the listing, takes the host default when no name is given and otherwise
 * compares names in a second, fresh listing; a null result becomes the error of that direction.
 * The configuration step asks the device for the ranges of the capture's direction, keeps the
 * default if a range covers it, and otherwise tries the fallback formats at the same channels and
 * rate.
 */
#include "app/audio/record/producers/device/device_lookup.h"

#include <vector>

#include <fmt/format.h>

#include "app/audio/record/producers/device/producer_log.h"
#include "app/audio/record/producers/device/producer_texts.h"
#include "base/log.h"

namespace tavio::app::audio {

namespace {

using platform::audio::DataFlow;
using platform::audio::DevicePtr;
using platform::audio::SupportedConfigRange;
using platform::audio::SupportedStreamConfig;

constexpr std::string_view kTag = "[HOST] ";

struct Direction {
  DataFlow flow;
  std::string_view searching;  // "input device" / "output device (loopback)"
  std::string_view available;  // "input" / "output"
};

// Devices whose name cannot be read are left out of the listing and never match.
std::vector<std::pair<DevicePtr, std::string>> named_devices(platform::audio::Host& host,
                                                             DataFlow flow, bool& listed) {
  std::vector<std::pair<DevicePtr, std::string>> out;
  auto devices = host.devices();
  // A failed enumeration and an empty one both return an empty vector; this flag tells them apart.
  listed = devices.has_value();
  if (!devices) return out;
  for (auto& device : *devices) {
    // The direction filter is what keeps an input search from matching an output device of the
    // same name.
    if (!device || device->data_flow() != flow) continue;
    if (auto name = device->name()) out.emplace_back(device, std::move(*name));
  }
  return out;
}

DevicePtr find_device(platform::audio::Host& host, const std::optional<std::string>& name,
                      const Direction& direction) {
  const std::string shown = name.value_or("default");
  TAVIO_DEBUG(kDeviceProducerTarget, "{}Searching for {}: {}", kTag, direction.searching, shown);
  bool listed = false;
  auto listing = named_devices(host, direction.flow, listed);
  if (listed) {
    std::vector<std::string> names;
    for (auto& [device, device_name] : listing) names.push_back(device_name);
    TAVIO_DEBUG(kDeviceProducerTarget, "{}Available {} devices: {}", kTag, direction.available,
                list_form(names));
  }
  // Only an absent name picks the default; the text "default" is searched like any other name,
  // though the log shows both alike. A null default is passed on, and the callers turn it into
  // their error.
  if (!name) {
    return direction.flow == DataFlow::capture ? host.default_input_device()
                                               : host.default_output_device();
  }
  // Asked again: a device may have come or gone since the listing.
  for (auto& [device, device_name] : named_devices(host, direction.flow, listed)) {
    // Of several devices with the same name the first listed wins.
    if (device_name == *name) return device;
  }
  return nullptr;
}

bool supports(const SupportedConfigRange& range, platform::audio::SampleFormat format,
              const SupportedStreamConfig& wanted) {
  return range.sample_format == format && range.channels == wanted.channels &&
         range.contains_rate(wanted.sample_rate);
}

}  // namespace

std::expected<DevicePtr, RecordError> find_input_device(platform::audio::Host& host,
                                                        std::optional<std::string> name) {
  if (auto device = find_device(host, name, {DataFlow::capture, "input device", "input"})) {
    return device;
  }
  TAVIO_ERROR(kDeviceProducerTarget, "{}Input device not found: {}", kTag,
              name.value_or("default"));
  return std::unexpected(RecordError::no_input_device("Could not find a suitable input device"));
}

std::expected<DevicePtr, RecordError> find_output_device(platform::audio::Host& host,
                                                         std::optional<std::string> name) {
  if (auto device =
          find_device(host, name, {DataFlow::render, "output device (loopback)", "output"})) {
    return device;
  }
  TAVIO_ERROR(kDeviceProducerTarget, "{}Output device not found for loopback: {}", kTag,
              name.value_or("default"));
  return std::unexpected(RecordError::no_output_device(
      "Could not find a suitable output device for loopback recording"));
}

std::expected<SupportedStreamConfig, RecordError> select_stream_config(
    const platform::audio::Device& device, const SupportedStreamConfig& default_config,
    bool output, std::string_view device_name) {
  auto listed = output ? device.supported_output_configs() : device.supported_input_configs();
  // Returns ahead of the log lines below; the device's error is wrapped as a kind distinct from
  // that of finding no format.
  if (!listed) return std::unexpected(RecordError::supported_stream_configs_error(listed.error()));
  const std::vector<SupportedConfigRange>& ranges = *listed;

  // An empty list is not returned early: both searches below find nothing and the function ends in
  // the no-format error.
  if (ranges.empty()) {
    TAVIO_WARN(kDeviceProducerTarget, "{}Device '{}' reports no supported configurations", kTag,
               device_name);
  } else {
    std::vector<std::string> described;
    for (const auto& range : ranges) described.push_back(format_stream_config(range));
    TAVIO_INFO(kDeviceProducerTarget, "{}Device '{}' supported configs: [{}]", kTag, device_name,
               fmt::join(described, ", "));
  }

  for (const auto& range : ranges) {
    // The default itself is returned, with its own buffer size, not one derived from the matching
    // range.
    if (supports(range, default_config.sample_format, default_config)) return default_config;
  }
  const auto default_name = platform::audio::sample_format_name(default_config.sample_format);
  TAVIO_WARN(kDeviceProducerTarget,
             "{}Default config format {} not in supported configs for '{}', selecting fallback",
             kTag, default_name, device_name);

  // Formats form the outer loop so that preference beats the device's order: with I16 listed
  // before I32, I32 is chosen.
  for (auto format : kFallbackFormatOrder) {
    for (const auto& range : ranges) {
      if (!supports(range, format, default_config)) continue;
      // supports() has just placed the rate inside this range. The buffer size comes from the
      // range, not from the default.
      SupportedStreamConfig chosen = range.with_sample_rate(default_config.sample_rate);
      log_fallback_config(device_name, format, chosen.sample_rate, chosen.channels,
                          default_config.sample_format);
      return chosen;
    }
  }
  // Reached when no range has the wanted channels and rate in a listed format, as with 96000 Hz
  // against ranges ending at 48000.
  return std::unexpected(RecordError::device_error(fmt::format(
      "No supported audio format found for device '{}'. Default {} is not supported, and no "
      "fallback format matches ({}ch, {}Hz). Supported: {}",
      device_name, default_name, default_config.channels, default_config.sample_rate,
      list_form(supported_format_names(ranges)))));
}

}  // namespace tavio::app::audio
