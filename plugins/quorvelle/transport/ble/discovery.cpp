/*
 * Searches for a recorder by subscribing to the adapter's events, starting a scan and judging one
 * event at a time until a match, the deadline or the end of the events. Each event's id is looked
 * up among the adapter's peripherals, and without an id match the advertised name and services
 * decide. The outcome is held in one variable, so that every way out of the loop passes the same
 * scan clean-up and failure log. Counters and the list of seen devices serve only that log.
 */
#include "plugins/quorvelle/transport/ble/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/quoted_text.h"
#include "base/unicode_case.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ble {

namespace {

using CentralEvent = pble::CentralEvent;

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted_text(*text) + ")" : std::string("None");
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Needs text with a decimal point: "1.500000000" becomes "1.5" and "5.000000000" becomes "5", but
// a bare "300" would shrink to "3".
std::string trim_decimal(std::string text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

struct Counters {
  std::uint64_t events = 0;
  std::uint64_t properties = 0;
  std::uint64_t quorvelle_candidates = 0;
};

// The known peripheral with this id, when the adapter lists it.
boost::asio::awaitable<std::shared_ptr<pble::Peripheral>> known_peripheral(pble::Adapter& adapter,
                                                                           const std::string& id) {
  // A failed listing and an id that is not listed both give null; the search then simply waits for
  // a later event.
  auto listed = co_await adapter.peripherals();
  if (!listed) co_return nullptr;
  for (auto& peripheral : *listed) {
    if (peripheral->id() == id) co_return peripheral;
  }
  co_return nullptr;
}

std::string failure_line(const QuorvelleError& error, const Counters& counters,
                         const std::vector<SeenEntry>& seen) {
  std::string entries;
  for (const auto& entry : seen) {
    if (!entries.empty()) entries += ", ";
    entries += format_seen_entry(entry);
  }
  return fmt::format(
      "[BLE] find_device_advertisement_driven: failed: {} events={} properties={} "
      "quorvelle_candidates={} seen_count={} seen=[{}]",
      error.debug_format(), counters.events, counters.properties, counters.quorvelle_candidates,
      seen.size(), entries);
}

template <std::size_t N>
bool name_or_service_matches(const std::optional<std::string>& name,
                             const std::vector<std::string>& services,
                             const std::array<std::string_view, N>& fragments) {
  // A fragment may stand anywhere in the name: "QVR-0042" matches through "qvr-". A device without
  // a name can still match by its service below.
  if (name) {
    const std::string normalised = lowercase_name(*name);
    for (const auto fragment : fragments) {
      if (normalised.find(lowercase_name(fragment)) != std::string::npos) return true;
    }
  }
  for (const auto& service : services) {
    // Only the full 36-character form of the uuid can match, in either letter case; a shortened
    // one does not.
    if (service.size() == 36 && equals_ignoring_ascii_case(service, protocol::kServiceUuid)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string lowercase_name(std::string_view text) {
  // NFKC comes first so that compatibility forms, such as full-width letters, become plain ones
  // before they are lower-cased and compared.
  return unicode::to_lower_full(unicode::nfkc(text));
}

bool matches_device_advertisement(const std::optional<std::string>& name,
                                  const std::vector<std::string>& services) {
  return name_or_service_matches(name, services, kNameFragments);
}

bool matches_recorder_advertisement(const std::optional<std::string>& name,
                                    const std::vector<std::string>& services) {
  return name_or_service_matches(name, services, kRecorderNameFragments);
}

std::string format_seen_entry(const SeenEntry& entry) {
  std::string services;
  for (const auto& s : entry.services) {
    if (!services.empty()) services += ", ";
    services += quoted_text(s);
  }
  return fmt::format("{{id={}, name={}, quorvelle_candidate={}, services=[{}]}}", entry.id,
                     optional_debug(entry.name), entry.quorvelle_candidate, services);
}

std::string short_duration(runtime::Duration duration) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  // The largest unit that gives at least 1 is used: 1,500,000,000 ns becomes "1.5s" and
  // 300,000,000 ns becomes "300ms". The number of decimals keeps single nanoseconds in each unit.
  if (ns >= 1'000'000'000) return trim_decimal(fmt::format("{:.9f}", ns / 1e9)) + "s";
  if (ns >= 1'000'000) return trim_decimal(fmt::format("{:.6f}", ns / 1e6)) + "ms";
  if (ns >= 1'000) return trim_decimal(fmt::format("{:.3f}", ns / 1e3)) + "\xC2\xB5s";
  return fmt::format("{}ns", ns);
}

AsyncResult<std::shared_ptr<pble::Peripheral>> find_device_advertisement_driven(
    std::shared_ptr<pble::Adapter> adapter, std::optional<std::string> name_hint,
    std::optional<std::string> device_id_hint, runtime::Duration timeout,
    bool keep_scanning_on_match, CandidateFilter filter) {
  TAVIO_INFO(kVerifyTarget,
             "[BLE] find_device_advertisement_driven: starting (name_hint={}, device_id_hint={}, "
             "timeout={})",
             optional_debug(name_hint), optional_debug(device_id_hint), short_duration(timeout));
  // Subscribed before the scan starts, so that a device reported right away is not missed.
  auto events = co_await adapter->events();
  if (!events) {
    co_return std::unexpected(QuorvelleError::with_text(
        QuorvelleError::Kind::Bluetooth, "ADAPTER_EVENTS_FAILED: " + events.error().message));
  }
  auto scanning = co_await adapter->start_scan();
  if (!scanning) {
    co_return std::unexpected(QuorvelleError::with_text(
        QuorvelleError::Kind::Bluetooth, "START_SCAN_FAILED: " + scanning.error().message));
  }
  const std::optional<std::string> wanted_name =
      name_hint ? std::optional<std::string>(lowercase_name(*name_hint)) : std::nullopt;
  // Saturating, so that a huge timeout means a far deadline instead of overflowing into one
  // already past.
  const runtime::TimePoint deadline = runtime::saturating_add(runtime::now(), timeout);
  Counters counters;
  std::vector<SeenEntry> seen;

  Result<std::shared_ptr<pble::Peripheral>> outcome =
      std::unexpected(QuorvelleError::device_not_found("<scan>"));
  for (;;) {
    // Checked on every pass, so a steady flow of events cannot carry the search past its deadline.
    // A zero timeout ends here before any event is read.
    const runtime::TimePoint now = runtime::now();
    if (now >= deadline) {
      outcome = std::unexpected(QuorvelleError::device_not_found(name_hint ? *name_hint
                                                                 : device_id_hint
                                                                     ? *device_id_hint
                                                                     : std::string("<scan>")));
      break;
    }
    auto next = co_await runtime::timeout(deadline - now, events->recv());
    // The wait ran out; the check at the top of the loop then sets the outcome.
    if (!next) continue;
    if (!*next) {
      outcome = std::unexpected(QuorvelleError::with_text(QuorvelleError::Kind::Bluetooth,
                                                          "ADAPTER_EVENTS_STREAM_CLOSED"));
      break;
    }
    const CentralEvent event = std::move(**next);
    if (event.kind != CentralEvent::Kind::device_discovered &&
        event.kind != CentralEvent::Kind::device_updated) {
      continue;
    }
    ++counters.events;
    const bool recorded =
        std::any_of(seen.begin(), seen.end(), [&](const SeenEntry& e) { return e.id == event.id; });
    // Once 30 devices are listed, new ones are left out of the log but are still examined for a
    // match.
    if (!recorded && seen.size() < kSeenListCap) {
      SeenEntry fresh;
      fresh.id = event.id;
      seen.push_back(std::move(fresh));
    }

    // An exact id is enough: the name, services and filter are not consulted, so a recorder that
    // advertises nothing recognisable is still found.
    if (device_id_hint && *device_id_hint == event.id) {
      auto found = co_await known_peripheral(*adapter, event.id);
      if (found) {
        TAVIO_INFO(kVerifyTarget,
                   "[BLE] find_device_advertisement_driven: matched id={} (id_match, fast-path "
                   "\xE2\x80\x94 properties not required)",
                   event.id);
        outcome = std::move(found);
        break;
      }
      // The adapter does not list the device yet, so a later event for the same id gets another
      // try.
      continue;
    }
    auto peripheral = co_await known_peripheral(*adapter, event.id);
    if (!peripheral) continue;
    auto properties = co_await peripheral->properties();
    ++counters.properties;
    std::optional<std::string> name;
    std::vector<std::string> services;
    // Unreadable or absent properties leave the name and services empty, so the device is no
    // candidate this time; a later update may change that.
    if (properties && *properties) {
      name = (*properties)->local_name;
      services = (*properties)->services;
    }
    const bool candidate = matches_device_advertisement(name, services);
    if (candidate) ++counters.quorvelle_candidates;
    for (auto& e : seen) {
      if (e.id == event.id) {
        e.name = name;
        e.quorvelle_candidate = candidate;
        e.services = services;
      }
    }
    // Applies to a name hint too: a device whose name equals the hint is passed over unless it
    // also has a known fragment or the recorder service.
    if (!candidate) continue;
    const bool name_match = wanted_name && name && lowercase_name(*name) == *wanted_name;
    // Any hint turns this off. With only an id hint, other devices can therefore never match and
    // are merely recorded for the failure log.
    bool any_match = !name_hint && !device_id_hint;
    // A name such as "Studio Recorder" is a candidate through "recorder" but has none of the
    // recorder's own fragments, so it is refused here unless it advertises the service.
    if (any_match && filter == CandidateFilter::recorder_only &&
        !matches_recorder_advertisement(name, services)) {
      TAVIO_DEBUG(kVerifyTarget,
                  "[BLE] find_device_advertisement_driven: passing over id={} name={} (no "
                  "recorder-specific name or service)",
                  event.id, optional_debug(name));
      any_match = false;
    }
    if (name_match || any_match) {
      TAVIO_INFO(kVerifyTarget,
                 "[BLE] find_device_advertisement_driven: matched id={} name={} (name_match={}, "
                 "any_match={})",
                 event.id, optional_debug(name), name_match, any_match);
      outcome = std::move(peripheral);
      break;
    }
  }

  // A failure to stop the scan is only logged and does not replace the search's outcome.
  if (!keep_scanning_on_match) {
    auto stopped = co_await adapter->stop_scan();
    if (!stopped) {
      TAVIO_DEBUG(kBleTarget, "[BLE] find_device_advertisement_driven: stop_scan failed: {}",
                  stopped.error().message);
    }
  } else if (!outcome) {
    // The caller asked to keep scanning on a match only; with no match, nobody would be left to
    // stop the scan.
    auto stopped = co_await adapter->stop_scan();
    (void)stopped;
  }
  if (!outcome) TAVIO_WARN(kVerifyTarget, "{}", failure_line(outcome.error(), counters, seen));
  co_return outcome;
}

}  // namespace tavio::quorvelle::ble
