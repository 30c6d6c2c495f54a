#pragma once
// "quorvelle_setup_set_active" (the UI's set-up flow announces itself; rejected with the plain
// string "QUORVELLE_SETUP_STATE_NOT_INITIALIZED" when the flag is not registered) and
// "quorvelle_consume_migration_outcome" (the store's migration report, once; null afterwards;
// the failure marker is deleted on every call).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>

#include "app/ipc/command_context.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kSetupStateNotInitialized =
    "QUORVELLE_SETUP_STATE_NOT_INITIALIZED";

class SetupCommands {
 public:
  using Done = boost::asio::awaitable<std::expected<void, nlohmann::json>>;
  using Value = boost::asio::awaitable<std::expected<nlohmann::json, nlohmann::json>>;

  Done quorvelle_setup_set_active(bool active, CommandContext ctx);
  Value quorvelle_consume_migration_outcome(CommandContext ctx);
};

}  // namespace tavio::app::quorvelle
