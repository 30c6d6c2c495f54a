#pragma once
// "auto_bulk_sync_provide_auth" (the signed-in user and, optionally, the recorder's serial for
// the runs the automatic bulk sync starts) and "auto_bulk_sync_clear_auth" (sign-out: forgets
// them and the marker of a recording seen). Both wake the watch task after storing, and reject
// with "AutoBulkSyncManager not initialized" when the manager is not registered.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/command_context.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kAutoBulkSyncNotInitialized =
    "AutoBulkSyncManager not initialized";

class AutoBulkSyncCommands {
 public:
  using Done = boost::asio::awaitable<std::expected<void, nlohmann::json>>;

  // The user id and a given serial each name a folder of the offline cache: an empty one or one
  // that is not a single path component is refused with the check's text.
  Done auto_bulk_sync_provide_auth(std::string user_id, std::optional<std::string> device_serial,
                                   CommandContext ctx);
  Done auto_bulk_sync_clear_auth(CommandContext ctx);
};

}  // namespace tavio::app::quorvelle
