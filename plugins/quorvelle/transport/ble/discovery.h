#pragma once
// Finding the recorder among advertising devices by watching the adapter's discovery events
// while a scan runs: by its exact id (fast path), by its normalised name, or the first device
// that looks like a recorder at all (a name fragment, or the recorder service advertised).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/clock.h"

namespace tavio::quorvelle::ble {

// Lower-case fragments of the recorder's advertised names, tried in this order: two model
// designations, the hardware-series prefix, the product word, the maker's name and two generic
// words for a voice recorder.
inline constexpr std::array<std::string_view, 7> kNameFragments = {
    "qv-one", "qv-pro", "qvr-", "quorvelle", "tavio", "recorder", "dictation"};

inline constexpr std::size_t kSeenListCap = 30;

struct SeenEntry {
  std::string id;
  std::optional<std::string> name;
  bool quorvelle_candidate = false;
  std::vector<std::string> services;
};

// NFKC, then full lower-casing: the form every name comparison uses.
std::string lowercase_name(std::string_view text);
bool matches_device_advertisement(const std::optional<std::string>& name,
                                  const std::vector<std::string>& services);
std::string format_seen_entry(const SeenEntry& entry);
// A duration in its short form: 5s, 300ms, 1.5s, 0ns.
std::string short_duration(runtime::Duration duration);

// `timeout` counts from the moment the scan has started. A failed search always stops the scan;
// a successful one stops it unless `keep_scanning_on_match`. Bluetooth(...) when the adapter's
// events or the scan cannot start or the events end; DeviceNotFound(name hint, else id hint,
// else "<scan>") at the deadline.
AsyncResult<std::shared_ptr<pble::Peripheral>> find_device_advertisement_driven(
    std::shared_ptr<pble::Adapter> adapter, std::optional<std::string> name_hint,
    std::optional<std::string> device_id_hint, runtime::Duration timeout,
    bool keep_scanning_on_match);

}  // namespace tavio::quorvelle::ble
