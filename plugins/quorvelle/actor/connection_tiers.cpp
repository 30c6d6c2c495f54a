// The tiered connection walk: which binding code to offer, the stored device id tried
// directly, a cache warm-up and retry for an id the adapter has lost, then a scan by the
// remembered name or for the first recorder; a refused server code gets one try with the
// stored code.
#include "plugins/quorvelle/actor/connection_tiers.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/transport/ble/bluetooth_address.h"
#include "plugins/quorvelle/transport/ble/discovery.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kConnectionTiersTarget = "quorvelle::actor";

using Loader = DeviceKeychain::Loaded (DeviceKeychain::*)() const;

// A store that cannot be read counts as one without the value: a connect never fails on it.
std::optional<std::string> read_or_none(const std::shared_ptr<DeviceKeychain>& keychain,
                                        Loader loader) {
  if (!keychain) return std::nullopt;
  auto loaded = ((*keychain).*loader)();
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

void forget_stored_id(const std::shared_ptr<DeviceKeychain>& keychain) {
  if (keychain) (void)keychain->delete_last_peripheral_uuid();
}

ConnectIntent retry_intent(InternalRetryReason reason) {
  return ConnectIntent{ConnectIntent::InternalRetry{reason}};
}

bool is(const QuorvelleError& error, QuorvelleError::Kind kind) { return error.kind() == kind; }

}  // namespace

std::string scanned_device_id(std::string_view peripheral_id) {
  const auto address = ble::parse_bluetooth_address(peripheral_id);
  if (!address) return std::string(peripheral_id);
  const std::uint64_t a = *address;
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", (a >> 40) & 0xFF,
                     (a >> 32) & 0xFF, (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                     a & 0xFF);
}

boost::asio::awaitable<DeviceManager::PolicyResult> DeviceManager::connect_via_tiers(
    std::optional<std::string> device_name, std::optional<std::string> server_code,
    ConnectIntent intent) {
  const std::shared_ptr<DeviceKeychain> keychain = context_.links.keychain;

  // Read even when the server's code is chosen: a refused server code falls back on it.
  const std::optional<std::string> stored_code =
      read_or_none(keychain, &DeviceKeychain::load_binding_code);
  std::string code;
  if (server_code) {
    TAVIO_INFO(kConnectionTiersTarget,
               "[connect_via_tiers] Using server-provided binding code from frontend");
    code = *server_code;
  } else if (stored_code) {
    TAVIO_INFO(kConnectionTiersTarget,
               "[connect_via_tiers] Using binding code from Keychain (no server override)");
    code = *stored_code;
  } else {
    TAVIO_DEBUG(kConnectionTiersTarget, "[connect_via_tiers] No binding code available, skipping");
    co_return std::nullopt;
  }

  std::optional<std::string> name_hint;
  if (device_name) {
    if (!device_name->empty()) name_hint = std::move(*device_name);
  } else {
    auto remembered = read_or_none(keychain, &DeviceKeychain::load_last_device_name);
    if (remembered && !remembered->empty()) name_hint = std::move(*remembered);
  }

  // Direct tier: the stored device id as it is.
  const std::optional<std::string> stored_id =
      read_or_none(keychain, &DeviceKeychain::load_last_peripheral_uuid);
  bool stored_id_unknown = false;
  if (stored_id) {
    TAVIO_INFO(kConnectionTiersTarget,
               "[connect_via_tiers] Windows direct: trying device_id {} via WinRT", *stored_id);
    auto attempt =
        connect_attempt(*stored_id, code, retry_intent(InternalRetryReason::Tier1CachedUuid));
    auto direct = co_await std::move(attempt);
    if (direct) co_return code;
    if (is(direct.error(), QuorvelleError::Kind::BindingCodeMismatch)) {
      auto retry = dual_try(*stored_id, code, server_code, stored_code);
      co_return co_await std::move(retry);
    }
    if (!is(direct.error(), QuorvelleError::Kind::DeviceNotFound)) {
      TAVIO_WARN(kConnectionTiersTarget,
                 "[connect_via_tiers] Windows direct stored device_id failed: {}",
                 direct.error().debug_format());
      co_return std::unexpected(std::move(direct.error()));
    }
    // A stored id the platform no longer knows is a stale id, not a failed link: the walk goes
    // on as for a missing one, and the id goes only when a scan cannot find it either.
    TAVIO_WARN(kConnectionTiersTarget,
               "[connect_via_tiers] Windows direct: device_id {} unknown to the adapter, going on "
               "to the next tiers",
               *stored_id);
    stored_id_unknown = true;
  }

  if (!tries_stored_identifier_first(intent)) {
    TAVIO_INFO(kConnectionTiersTarget, "{}", tier1_skipped_line(intent));
    forget_stored_id(keychain);
  } else {
    // Tier 1: the stored id again, and once more after a scan has refreshed the adapter.
    const std::optional<std::string> tier1_id =
        stored_id_unknown ? stored_id
                          : read_or_none(keychain, &DeviceKeychain::load_last_peripheral_uuid);
    if (tier1_id) {
      // The direct tier has just made this very attempt; it is not repeated.
      bool not_in_cache = stored_id_unknown;
      if (!not_in_cache) {
        TAVIO_INFO(kConnectionTiersTarget, "[connect_via_tiers] Tier 1: trying stored UUID {}",
                   *tier1_id);
        auto attempt =
            connect_attempt(*tier1_id, code, retry_intent(InternalRetryReason::Tier1CachedUuid));
        auto first = co_await std::move(attempt);
        if (first) co_return code;
        if (is(first.error(), QuorvelleError::Kind::BindingCodeMismatch)) {
          auto retry = dual_try(*tier1_id, code, server_code, stored_code);
          co_return co_await std::move(retry);
        }
        if (is(first.error(), QuorvelleError::Kind::DeviceNotFound)) {
          not_in_cache = true;
        } else {
          TAVIO_WARN(kConnectionTiersTarget, "[connect_via_tiers] Tier 1 failed (transient): {}",
                     first.error().debug_format());
        }
      }
      if (not_in_cache) {
        TAVIO_WARN(kConnectionTiersTarget,
                   "[connect_via_tiers] Tier 1 failed (not in adapter cache), warming cache "
                   "before clearing stored UUID");
        std::expected<void, QuorvelleError> retried;
        auto requesting = request_bluetooth_permission();
        auto adapter = co_await std::move(requesting);
        if (!adapter) {
          retried = std::unexpected(std::move(adapter.error()));
        } else {
          TAVIO_INFO(kConnectionTiersTarget,
                     "[auto_connect] warming BLE adapter cache for up to {}s before retrying "
                     "stored UUID",
                     kWarmCacheScan.count());
          // Only the adapter's cache matters: what the scan finds is dropped.
          auto warming = ble::find_device_advertisement_driven(
              *adapter, std::nullopt, *tier1_id,
              std::chrono::duration_cast<runtime::Duration>(kWarmCacheScan), false);
          (void)co_await std::move(warming);
          auto attempt = connect_attempt(*tier1_id, code,
                                         retry_intent(InternalRetryReason::Tier1WarmCacheRetry));
          retried = co_await std::move(attempt);
        }
        if (retried) co_return code;
        if (is(retried.error(), QuorvelleError::Kind::BindingCodeMismatch)) {
          auto retry = dual_try(*tier1_id, code, server_code, stored_code);
          co_return co_await std::move(retry);
        }
        if (is(retried.error(), QuorvelleError::Kind::DeviceNotFound)) {
          TAVIO_WARN(kConnectionTiersTarget,
                     "[connect_via_tiers] stored UUID still missing after scan, clearing");
          forget_stored_id(keychain);
        } else {
          TAVIO_WARN(kConnectionTiersTarget,
                     "[connect_via_tiers] stored UUID retry failed (transient): {}",
                     retried.error().debug_format());
        }
      }
    }
  }

  // Tier 2 (by the remembered name) or Tier 3 (the first recorder).
  TAVIO_INFO(kConnectionTiersTarget,
             "[connect_via_tiers] Tier 2/3: scanning for Quorvelle device...");
  auto requesting = request_bluetooth_permission();
  auto adapter = co_await std::move(requesting);
  if (!adapter) co_return std::unexpected(std::move(adapter.error()));
  // Whatever is found gets the binding code, which is also the recording key: without a name
  // to match, only what the recorder alone advertises is taken.
  const auto filter =
      name_hint ? ble::CandidateFilter::any_fragment : ble::CandidateFilter::recorder_only;
  auto scanning = ble::find_device_advertisement_driven(
      *adapter, name_hint, std::nullopt, std::chrono::duration_cast<runtime::Duration>(kTierScan),
      false, filter);
  auto found = co_await std::move(scanning);
  if (!found) {
    if (!is(found.error(), QuorvelleError::Kind::DeviceNotFound)) {
      TAVIO_WARN(kConnectionTiersTarget, "[connect_via_tiers] advertisement-driven scan failed: {}",
                 found.error().debug_format());
      co_return std::unexpected(std::move(found.error()));
    }
    if (name_hint) {
      TAVIO_WARN(kConnectionTiersTarget,
                 "[connect_via_tiers] Tier 2: no name match for '{}' within {}s \xE2\x80\x94 "
                 "surfacing as connect failure",
                 *name_hint, kTierScan.count());
      co_return std::unexpected(QuorvelleError::device_not_found(*name_hint));
    }
    TAVIO_DEBUG(kConnectionTiersTarget,
                "[connect_via_tiers] No Quorvelle device found nearby, skipping");
    co_return std::nullopt;
  }
  if (name_hint) {
    TAVIO_INFO(kConnectionTiersTarget, "[connect_via_tiers] Tier 2: matched device by name '{}'",
               *name_hint);
  } else {
    TAVIO_INFO(kConnectionTiersTarget,
               "[connect_via_tiers] Tier 3: matched first Quorvelle candidate");
  }
  std::shared_ptr<platform::ble::Peripheral> peripheral = std::move(*found);
  const std::string device_id = scanned_device_id(peripheral->id());
  auto attempt = connect_attempt(
      device_id, code, retry_intent(InternalRetryReason::Tier2OrTier3Scan), std::move(peripheral));
  auto scanned = co_await std::move(attempt);
  if (scanned) co_return code;
  if (is(scanned.error(), QuorvelleError::Kind::BindingCodeMismatch)) {
    auto retry = dual_try(device_id, code, server_code, stored_code);
    co_return co_await std::move(retry);
  }
  co_return std::unexpected(std::move(scanned.error()));
}

boost::asio::awaitable<DeviceManager::PolicyResult> DeviceManager::dual_try(
    const std::string& device_id, const std::string& tried_code,
    const std::optional<std::string>& server_code, const std::optional<std::string>& stored_code) {
  // Only a refused server code has an alternative; a refused stored code is final.
  if (!server_code || !stored_code || *stored_code == tried_code) {
    co_return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::BindingCodeMismatch));
  }
  TAVIO_WARN(kConnectionTiersTarget,
             "[dual_try] BindingCodeMismatch \xE2\x80\x94 retrying with alternate code");
  auto attempt = connect_attempt(device_id, *stored_code,
                                 retry_intent(InternalRetryReason::DualTryAlternateCode));
  auto retried = co_await std::move(attempt);
  if (!retried) co_return std::unexpected(std::move(retried.error()));
  co_return *stored_code;
}

}  // namespace tavio::quorvelle
