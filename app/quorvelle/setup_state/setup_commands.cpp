/*
 * Answers two UI commands by looking up shared state on the application handle: one sets a flag,
 * the other takes the migration report. The lookup happens on each call; a missing state is an
 * error for the first and a plain null for the second.
 */
#include "app/quorvelle/setup_state/setup_commands.h"

#include <filesystem>
#include <optional>

#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/sync_state.h"
#include "shell/path_resolver.h"

namespace tavio::app::quorvelle {

SetupCommands::Done SetupCommands::quorvelle_setup_set_active(bool active, CommandContext ctx) {
  auto state = ctx.app.try_state<QuorvelleSetupState>();
  if (!state) co_return std::unexpected(nlohmann::json(kSetupStateNotInitialized));
  state->set_active(active);
  co_return std::expected<void, nlohmann::json>{};
}

SetupCommands::Value SetupCommands::quorvelle_consume_migration_outcome(CommandContext ctx) {
  auto state = ctx.app.try_state<QuorvelleSyncState>();
  if (!state) co_return nlohmann::json(nullptr);
  std::optional<std::filesystem::path> data_dir;
  // An unresolved folder leaves data_dir empty; the report is still asked for.
  if (auto dir = ctx.app.path().resolve(shell::BaseDirectory::app_local_data)) data_dir = *dir;
  auto report = co_await consume_migration_report(*state, std::move(data_dir), ctx.app.runtime());
  if (!report) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(report->to_json());
}

}  // namespace tavio::app::quorvelle
