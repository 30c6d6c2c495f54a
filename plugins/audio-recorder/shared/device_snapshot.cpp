/*
 * Compares each new device listing with the last one and logs what differs. Listings are first
 * sorted by id in build_device_snapshot, because the cache compares them element by element and a
 * mere change of order would otherwise count as a change. The cache then diffs inputs and outputs
 * separately, stores the new snapshot and writes the report. Its mutex covers the comparison and
 * the replacement, so concurrent callers each compare against a complete snapshot.
 */
#include "plugins/audio-recorder/shared/device_snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/log.h"
#include "base/quoted_text.h"

namespace tavio::audio_recorder {

namespace {

constexpr const char* kDeviceSnapshotLog = "audio_recorder::devices";

// Takes its argument by value, so the copy is sorted and the caller's list keeps its order.
std::vector<DeviceEntry> sorted(std::vector<DeviceEntry> entries) {
  // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
  std::ranges::stable_sort(entries, {}, &DeviceEntry::id);
  return entries;
}

std::string names_form(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_text(names[i]);
  }
  return out + "]";
}

std::string entries_form(const std::vector<DeviceEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_form(entries[i]);
  }
  return out + "]";
}

}  // namespace

DeviceSnapshot build_device_snapshot(const std::vector<DeviceEntry>& inputs,
                                     const std::vector<DeviceEntry>& outputs) {
  return {sorted(inputs), sorted(outputs)};
}

// Entries are matched by id alone. As ids from device_id_for_name follow the name, a renamed
// device shows up as one removed and one added, not as a change.
DeviceListDiff diff_device_lists(const std::vector<DeviceEntry>& old_list,
                                 const std::vector<DeviceEntry>& new_list) {
  // The maps point into the two lists, which outlive them, and serve only for lookup. If an id
  // occurs twice, the last entry wins.
  std::map<std::string, const DeviceEntry*> old_by_id;
  std::map<std::string, const DeviceEntry*> new_by_id;
  for (const auto& entry : old_list) old_by_id[entry.id] = &entry;
  for (const auto& entry : new_list) new_by_id[entry.id] = &entry;
  DeviceListDiff diff;
  // Walking the list rather than the map keeps the names in the list's order, and a new id listed
  // twice is reported twice.
  for (const auto& entry : new_list) {
    auto old = old_by_id.find(entry.id);
    if (old == old_by_id.end()) {
      diff.added.push_back(entry.name);
    } else if (old->second->is_default != entry.is_default) {
      diff.default_changed.push_back(fmt::format("{}: is_default {} \u2192 {}", entry.name,
                                                 old->second->is_default, entry.is_default));
    }
  }
  for (const auto& entry : old_list) {
    if (!new_by_id.contains(entry.id)) diff.removed.push_back(entry.name);
  }
  return diff;
}

void DeviceSnapshotCache::snapshot_available_devices(DeviceSnapshot snapshot) {
  std::unique_lock lock(mu_);
  if (last_ && *last_ == snapshot) {
    TAVIO_DEBUG(kDeviceSnapshotLog, "[get_available_devices] No change | inputs={} outputs={}",
                snapshot.inputs.size(), snapshot.outputs.size());
    return;
  }
  const bool first_enumeration = !last_.has_value();
  // An empty list stands in for the missing previous one, so the first call reports each device as
  // added and none as removed.
  static const std::vector<DeviceEntry> kNone;
  auto inputs = diff_device_lists(last_ ? last_->inputs : kNone, snapshot.inputs);
  auto outputs = diff_device_lists(last_ ? last_->outputs : kNone, snapshot.outputs);
  TAVIO_LOG_FIELDS(
      log::Level::debug, kDeviceSnapshotLog,
      ({{"inputs", entries_form(snapshot.inputs)}, {"outputs", entries_form(snapshot.outputs)}}),
      "[get_available_devices] Snapshot detail (debug)");
  // Counts are taken before the move below, after which snapshot's vectors can no longer be relied
  // on.
  const std::size_t input_count = snapshot.inputs.size();
  const std::size_t output_count = snapshot.outputs.size();
  last_ = std::move(snapshot);
  // The report needs only local values from here, so it is written without holding up other
  // callers. Two threads may thus log their reports in another order than they replaced last_.
  lock.unlock();
  TAVIO_LOG_FIELDS(log::Level::info, kDeviceSnapshotLog,
                   ({{"input_count", std::to_string(input_count)},
                     {"output_count", std::to_string(output_count)},
                     {"added_inputs", names_form(inputs.added)},
                     {"removed_inputs", names_form(inputs.removed)},
                     {"default_changed_inputs", names_form(inputs.default_changed)},
                     {"added_outputs", names_form(outputs.added)},
                     {"removed_outputs", names_form(outputs.removed)},
                     {"default_changed_outputs", names_form(outputs.default_changed)},
                     {"first_enumeration", first_enumeration ? "true" : "false"}}),
                   "[get_available_devices] Device list changed");
}

}  // namespace tavio::audio_recorder
