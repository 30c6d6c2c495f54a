#include "plugins/quorvelle/wifi/link_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_text.h"
#include "base/log.h"
#include "base/private_files.h"
#include "plugins/quorvelle/wifi/platform.h"

namespace tavio::quorvelle::wifi {
namespace {

using platform::wlan::WlanFailure;

constexpr std::string_view kLinkRecordTarget = "quorvelle::wifi::link_record";
constexpr const char* kPreviousKey = "previous_connection";
constexpr const char* kHotspotsKey = "hotspot_profiles";

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// A step that ran counts as done, also when the network manager refused it (a profile that no
// longer exists after a restart of the network manager): only a step that could not run at all
// leaves the record for a later try.
bool step_ran(const platform::wlan::WlanResult<void>& result) {
  return result || result.error().kind == WlanFailure::Kind::exit_status;
}

// Brings each profile down and deletes it; whether every step ran.
boost::asio::awaitable<bool> remove_hotspots(const WifiPlatform& platform,
                                             const std::vector<std::string>& hotspots) {
  bool all_ran = true;
  for (const auto& uuid : hotspots) {
    auto down = co_await platform.wlan->bring_down(uuid, platform.settings.command_timeout);
    if (down) {
      TAVIO_INFO(kLinkRecordTarget, "left-over hotspot connection brought down");
    } else {
      TAVIO_WARN(kLinkRecordTarget, "left-over hotspot connection not brought down: {}",
                 down.error().text);
    }
    auto deleted = co_await platform.wlan->delete_profile(uuid, platform.settings.command_timeout);
    if (deleted) {
      TAVIO_INFO(kLinkRecordTarget, "left-over hotspot profile deleted");
    } else {
      TAVIO_WARN(kLinkRecordTarget, "left-over hotspot profile not deleted: {}",
                 deleted.error().text);
    }
    all_ran = all_ran && step_ran(down) && step_ran(deleted);
  }
  co_return all_ran;
}

}  // namespace

std::string link_record_text(const LinkRecordEntries& entries) {
  nlohmann::ordered_json text;
  text[kPreviousKey] = entries.previous ? nlohmann::ordered_json(*entries.previous) : nullptr;
  text[kHotspotsKey] = entries.hotspots;
  return text.dump() + "\n";
}

std::optional<LinkRecordEntries> parse_link_record(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  LinkRecordEntries entries;
  const auto previous = json.find(kPreviousKey);
  if (previous != json.end() && !previous->is_null()) {
    if (!previous->is_string()) return std::nullopt;
    entries.previous = previous->get<std::string>();
    if (!platform::wlan::is_connection_uuid(*entries.previous)) return std::nullopt;
  }
  const auto hotspots = json.find(kHotspotsKey);
  if (hotspots == json.end() || !hotspots->is_array()) return std::nullopt;
  for (const auto& uuid : *hotspots) {
    if (!uuid.is_string() || !platform::wlan::is_connection_uuid(uuid.get<std::string>()))
      return std::nullopt;
    entries.hotspots.push_back(uuid.get<std::string>());
  }
  return entries;
}

LinkRecord::LinkRecord(std::filesystem::path file)
    : file_(std::move(file)), state_(std::make_shared<runtime::AsyncMutex<State>>()) {}

std::optional<LinkRecordEntries> LinkRecord::read_file() const {
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return std::nullopt;
  auto text = read_file_bytes(file_);
  if (!text) {
    TAVIO_WARN(kLinkRecordTarget, "WiFi link record unreadable: {}", text.error());
    return std::nullopt;
  }
  auto entries = parse_link_record(*text);
  if (!entries) {
    // Nothing in it can be acted on; kept, it would be reported at every start.
    TAVIO_WARN(kLinkRecordTarget, "WiFi link record is not one; removing it");
    remove_file();
  }
  return entries;
}

void LinkRecord::write_file(const LinkRecordEntries& entries) const {
  if (auto made = make_private_folder(file_.parent_path()); made) {
    TAVIO_WARN(kLinkRecordTarget, "WiFi link record folder not made: {}", made.message());
    return;
  }
  auto written = write_file_atomically(file_, link_record_text(entries));
  if (!written) TAVIO_WARN(kLinkRecordTarget, "WiFi link record not written: {}", written.error());
}

void LinkRecord::remove_file() const {
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) TAVIO_WARN(kLinkRecordTarget, "WiFi link record not removed: {}", error.message());
}

boost::asio::awaitable<std::optional<std::string>> LinkRecord::begin_join(
    std::optional<std::string> current) {
  auto state = co_await state_->lock();
  // A record left behind that could not be finished still names the network to go back to.
  LinkRecordEntries entries =
      state->held ? *state->held : read_file().value_or(LinkRecordEntries{});
  if (!entries.previous && current && !contains(entries.hotspots, *current)) {
    entries.previous = std::move(current);
  } else if (current && contains(entries.hotspots, *current)) {
    TAVIO_INFO(kLinkRecordTarget,
               "already on a hotspot of this program; keeping the network recorded before it");
  }
  state->held = entries;
  write_file(entries);
  co_return entries.previous;
}

boost::asio::awaitable<void> LinkRecord::add_hotspot(std::string uuid) {
  auto state = co_await state_->lock();
  if (!state->held) state->held.emplace();
  if (contains(state->held->hotspots, uuid)) co_return;
  state->held->hotspots.push_back(std::move(uuid));
  write_file(*state->held);
}

boost::asio::awaitable<void> LinkRecord::drop_hotspot(std::string uuid) {
  auto state = co_await state_->lock();
  if (!state->held) co_return;
  auto& hotspots = state->held->hotspots;
  const auto found = std::ranges::find(hotspots, uuid);
  if (found == hotspots.end()) co_return;
  hotspots.erase(found);
  write_file(*state->held);
}

boost::asio::awaitable<void> LinkRecord::link_ended(const WifiPlatform& platform, bool left) {
  auto state = co_await state_->lock();
  if (!state->held) co_return;
  const LinkRecordEntries entries = std::move(*state->held);
  state->held.reset();
  if (!left) {
    TAVIO_WARN(kLinkRecordTarget,
               "WiFi link not fully left; the next start or set-up finishes its teardown");
    co_return;
  }
  const bool all_ran = co_await remove_hotspots(platform, entries.hotspots);
  if (!all_ran) {
    write_file(LinkRecordEntries{std::nullopt, entries.hotspots});
    co_return;
  }
  remove_file();
}

boost::asio::awaitable<void> LinkRecord::finish_interrupted(const WifiPlatform& platform) {
  auto state = co_await state_->lock();
  if (state->held) co_return;
  auto entries = read_file();
  if (!entries) co_return;
  co_await finish(platform, *entries);
}

boost::asio::awaitable<void> LinkRecord::finish_held(const WifiPlatform& platform) {
  auto state = co_await state_->lock();
  if (!state->held) co_return;
  const LinkRecordEntries entries = std::move(*state->held);
  state->held.reset();
  co_await finish(platform, entries);
}

boost::asio::awaitable<void> LinkRecord::finish(const WifiPlatform& platform,
                                                const LinkRecordEntries& entries) const {
  TAVIO_INFO(kLinkRecordTarget,
             "finishing an interrupted WiFi teardown ({} hotspot profile(s), previous network {})",
             entries.hotspots.size(), entries.previous ? "recorded" : "none");
  const bool all_ran = co_await remove_hotspots(platform, entries.hotspots);
  if (entries.previous) {
    std::optional<std::string> no_passphrase;
    auto up = co_await platform.wlan->bring_up(*entries.previous, std::move(no_passphrase),
                                               platform.settings.command_timeout);
    if (up) {
      TAVIO_INFO(kLinkRecordTarget, "previous WiFi connection brought back up");
    } else {
      TAVIO_WARN(kLinkRecordTarget,
                 "previous WiFi connection not brought back up (the system may reconnect on its "
                 "own): {}",
                 up.error().text);
    }
  }
  if (!all_ran) {
    // Tried again at the next start or set-up; the network is not brought up twice.
    write_file(LinkRecordEntries{std::nullopt, entries.hotspots});
    co_return;
  }
  remove_file();
  TAVIO_INFO(kLinkRecordTarget, "interrupted WiFi teardown finished");
}

}  // namespace tavio::quorvelle::wifi
