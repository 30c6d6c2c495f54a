/*
 * Carries a hotspot link through its life over one shared state: the join writes the original
 * network first and the hotspot fields only after the probe has passed, disconnect clears the
 * hotspot fields, and restore_original reads the original ones. The platform's record, where there
 * is one, is kept in step: it hears of a join before a profile is added and of the end of the link
 * last. A teardown runs disconnect before restore_original, because the restore tells the record
 * whether the link had been left by then.
 */
#include "plugins/quorvelle/wifi/connection.h"

#include "base/log.h"
#include "plugins/quorvelle/wifi/link_record.h"
#include "runtime/time.h"

namespace tavio::quorvelle::wifi {
namespace {

using log::Level;

constexpr std::string_view kConnectionTarget = "quorvelle::wifi::connection";

std::string text_or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

// A join abandoned by its caller part-way (after the profile was added, before the join settled
// either way) still deletes that profile, in the background: nothing of it is left behind.
class AddedProfileGuard {
 public:
  AddedProfileGuard(const WifiPlatform& platform, const std::optional<std::string>& added)
      : platform_(platform), added_(added) {}
  AddedProfileGuard(const AddedProfileGuard&) = delete;
  AddedProfileGuard& operator=(const AddedProfileGuard&) = delete;
  // A destructor cannot co_await, so the deletion is spawned instead of awaited.
  ~AddedProfileGuard() {
    if (!settled_ && added_) spawn_wlan_profile_delete(platform_, *added_);
  }
  // The join has dealt with the profile itself (kept it, or cleaned it up).
  void settle() { settled_ = true; }

 private:
  const WifiPlatform& platform_;
  // A reference, because the optional is still empty when the guard is made and is filled by
  // platform_join later. It has to be declared before the guard, so that it is still alive when
  // the destructor reads it.
  const std::optional<std::string>& added_;
  bool settled_ = false;
};

}  // namespace

WifiConnection::WifiConnection(WifiPlatform platform)
    : platform_(std::move(platform)),
      state_(std::make_shared<runtime::AsyncMutex<WifiConnectionState>>()) {}

boost::asio::awaitable<WifiConnectionState> WifiConnection::snapshot() const {
  auto state = co_await state_->lock();
  co_return *state;
}

AsyncResult<void> join_hotspot(WifiConnection link, std::string ssid, std::string password,
                               HotspotShutdown hotspot_shutdown, ProbeTiming probe) {
  const WifiPlatform& platform = link.platform();
  // A teardown the program never lived to run is finished first, so that the network found
  // below is the user's again.
  if (platform.record) co_await platform.record->finish_interrupted(platform);
  const auto previous = co_await read_current_ssid(platform);
  std::optional<std::string> original_ssid =
      previous ? std::optional<std::string>(previous->ssid) : std::nullopt;
  std::optional<std::string> original_uuid =
      previous ? std::optional<std::string>(previous->uuid) : std::nullopt;
  if (platform.record) {
    // Recorded before the join: a hotspot of the program is never the network to go back to.
    auto kept = co_await platform.record->begin_join(original_uuid);
    // The name was read together with original_uuid. If the record answers with another uuid, that
    // name belongs to a different network and is dropped; a restore then goes by the uuid and logs
    // the name as "none".
    if (kept != original_uuid) original_ssid.reset();
    original_uuid = std::move(kept);
  }
  TAVIO_LOG_FIELDS(Level::debug, kConnectionTarget,
                   ({{"original_ssid", text_or_none(original_ssid)}, {"target_ssid", ssid}}),
                   "joining device hotspot");
  {
    // Written before the profile step, so a join that fails later still leaves restore_original a
    // network to bring back. Empty values are written too, which clears what an earlier join
    // recorded.
    auto state = co_await link.state()->lock();
    state->original_ssid = original_ssid;
    state->original_uuid = original_uuid;
  }

  std::optional<std::string> added;
  AddedProfileGuard abandoned(platform, added);
  auto joined = co_await platform_join(platform, ssid, password, added);
  if (!joined) {
    abandoned.settle();
    // `added` is set even on failure when the profile was added but could not be brought up. The
    // guard is settled first, so that the profile is not deleted twice.
    if (added) {
      spawn_wlan_profile_delete(platform, *added);
      if (platform.record) co_await platform.record->drop_hotspot(*added);
    }
    co_return joined;
  }
  const HotspotProfile profile{ssid, *added};

  co_await runtime::sleep(probe.settle);
  auto verified =
      co_await verify_connectivity(platform.settings.device_tcp_address, hotspot_shutdown, probe);
  if (!verified) {
    abandoned.settle();
    TAVIO_LOG_FIELDS(Level::warn, kConnectionTarget, ({{"ssid", ssid}}),
                     "connectivity verification failed, cleaning up");
    const std::optional<HotspotProfile> cleanup{profile};
    auto cleaned = co_await disconnect_platform(platform, cleanup);
    if (!cleaned) {
      TAVIO_LOG_FIELDS(Level::warn, kConnectionTarget,
                       ({{"ssid", ssid}, {"error", cleaned.error().display()}}),
                       "cleanup after failed join: disconnect_platform failed");
    } else if (platform.record) {
      co_await platform.record->drop_hotspot(profile.uuid);
    }
    co_return verified;
  }

  {
    // Waiting for the lock can suspend, and the guard is still armed at that point: a join
    // abandoned here deletes its profile instead of leaving it without an owner.
    auto state = co_await link.state()->lock();
    state->hotspot_ssid = profile.ssid;
    state->hotspot_uuid = profile.uuid;
    state->connected = true;
  }
  // From here the link's own disconnect reaches the profile.
  abandoned.settle();
  TAVIO_LOG_FIELDS(Level::info, kConnectionTarget, ({{"ssid", ssid}}),
                   "WiFi hotspot connected and verified");
  co_return Result<void>();
}

AsyncResult<void> WifiConnection::disconnect() const {
  std::optional<HotspotProfile> profile;
  std::optional<std::string> hotspot_ssid;
  {
    auto state = co_await state_->lock();
    if (!state->connected) {
      TAVIO_DEBUG(kConnectionTarget, "disconnect called but not connected, skipping");
      co_return Result<void>();
    }
    hotspot_ssid = state->hotspot_ssid;
    // Without a uuid the profile stays empty, and the disconnect still goes on to clear the state.
    if (state->hotspot_uuid)
      profile = HotspotProfile{text_or_none(state->hotspot_ssid), *state->hotspot_uuid};
  }
  TAVIO_LOG_FIELDS(Level::debug, kConnectionTarget,
                   ({{"hotspot_ssid", text_or_none(hotspot_ssid)}}),
                   "disconnecting from device hotspot");
  auto done = co_await disconnect_platform(platform_, profile);
  if (!done) co_return done;
  {
    // The original fields are left alone, because restore_original needs them after this.
    auto state = co_await state_->lock();
    state->connected = false;
    state->hotspot_ssid.reset();
    state->hotspot_uuid.reset();
  }
  if (profile && platform_.record) co_await platform_.record->drop_hotspot(profile->uuid);
  co_return Result<void>();
}

boost::asio::awaitable<void> WifiConnection::restore_original() const {
  std::optional<WlanConnection> original;
  bool left = false;
  {
    auto state = co_await state_->lock();
    if (state->original_uuid)
      original = WlanConnection{*state->original_uuid, text_or_none(state->original_ssid)};
    // Read before the reconnect: it is false when the disconnect failed or was not run, and the
    // record is told so at the end.
    left = !state->connected;
  }
  if (original) {
    TAVIO_LOG_FIELDS(Level::info, kConnectionTarget, ({{"ssid", original->ssid}}),
                     "restoring original WiFi network");
    auto restored = co_await reconnect_platform(platform_, *original);
    if (!restored) {
      TAVIO_LOG_FIELDS(Level::warn, kConnectionTarget,
                       ({{"ssid", original->ssid}, {"error", restored.error().display()}}),
                       "failed to restore original WiFi (OS may auto-reconnect)");
    }
  }
  if (platform_.record) co_await platform_.record->link_ended(platform_, left);
}

}  // namespace tavio::quorvelle::wifi
