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

// The fragments only the recorder's own names carry (the first four above). The others are
// shared with the maker's other devices and with any voice recorder.
inline constexpr std::array<std::string_view, 4> kRecorderNameFragments = {"qv-one", "qv-pro",
                                                                           "qvr-", "quorvelle"};

// Which advertisers a search without hints takes.
enum class CandidateFilter {
  // Anything that looks like a recorder: a name fragment or the recorder service.
  any_fragment,
  // Only what the recorder alone advertises: its service or a model-specific fragment. For a
  // search whose find is sent the binding code, which is also the recording key.
  recorder_only,
};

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
// The recorder service, or a fragment of kRecorderNameFragments.
bool matches_recorder_advertisement(const std::optional<std::string>& name,
                                    const std::vector<std::string>& services);
std::string format_seen_entry(const SeenEntry& entry);
// A duration in its short form: 5s, 300ms, 1.5s, 0ns.
std::string short_duration(runtime::Duration duration);

// `timeout` counts from the moment the scan has started. A failed search always stops the scan;
// a successful one stops it unless `keep_scanning_on_match`. Bluetooth(...) when the adapter's
// events or the scan cannot start or the events end; DeviceNotFound(name hint, else id hint,
// else "<scan>") at the deadline. `filter` applies to a search without hints.
AsyncResult<std::shared_ptr<pble::Peripheral>> find_device_advertisement_driven(
    std::shared_ptr<pble::Adapter> adapter, std::optional<std::string> name_hint,
    std::optional<std::string> device_id_hint, runtime::Duration timeout,
    bool keep_scanning_on_match, CandidateFilter filter = CandidateFilter::any_fragment);

}  // namespace tavio::quorvelle::ble
