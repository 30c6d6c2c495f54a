#include "app/quorvelle/commands/device_integration_service.h"

#include <utility>

#include "app/ipc/command_answers.h"
#include "app/quorvelle/auto_bulk_sync/auto_bulk_sync_commands.h"
#include "app/quorvelle/auto_session/auto_session_commands.h"
#include "app/quorvelle/bulk_start/bulk_download_commands.h"
#include "app/quorvelle/commands/wifi_link_commands.h"
#include "app/quorvelle/setup_state/setup_commands.h"
#include "plugins/quorvelle/commands/device_call_line.h"

namespace tavio::app::quorvelle {

namespace {

using nlohmann::json;

// The same rejection the command layer gives while no service is installed.
json not_available() { return json(detail::unavailable("Device integration")); }

// The call's turn in the recorder's call line, with the place it took as it arrived.
boost::asio::awaitable<tavio::quorvelle::LineTurn> device_turn(CommandContext& ctx) {
  runtime::LockPlace place;
  if (ctx.place) place = std::move(*ctx.place);
  co_return co_await tavio::quorvelle::take_line_turn(
      ctx.app.try_state<tavio::quorvelle::DeviceCallLine>(), std::move(place));
}

}  // namespace

runtime::LockPlace DeviceIntegrationService::reserve_device_place(const shell::AppHandle& app) {
  return tavio::quorvelle::reserve_line_place(app.try_state<tavio::quorvelle::DeviceCallLine>());
}

DeviceIntegrationService::Done DeviceIntegrationService::bulk_download_start(
    std::string user_id, std::string device_serial, CommandContext ctx) {
  // The recording key is read in this turn: a connect before it in line has stored its code.
  auto turn = co_await device_turn(ctx);
  if (!areas_.bulk) co_return std::unexpected(not_available());
  auto bulk = areas_.bulk;
  co_return co_await bulk->bulk_download_start(std::move(user_id), std::move(device_serial),
                                               std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::bulk_download_stop(CommandContext ctx) {
  auto turn = co_await device_turn(ctx);
  if (!areas_.bulk) co_return std::unexpected(not_available());
  auto bulk = areas_.bulk;
  co_return co_await bulk->bulk_download_stop(std::move(ctx));
}

DeviceIntegrationService::Value DeviceIntegrationService::list_interrupted_sessions(
    std::string user_id, CommandContext ctx) {
  if (!areas_.bulk) co_return std::unexpected(not_available());
  auto bulk = areas_.bulk;
  co_return co_await bulk->list_interrupted_sessions(std::move(user_id), std::move(ctx));
}

DeviceIntegrationService::Value DeviceIntegrationService::session_engine_retry_failed(
    std::string user_id, CommandContext ctx) {
  if (!areas_.bulk) co_return std::unexpected(not_available());
  auto bulk = areas_.bulk;
  co_return co_await bulk->session_engine_retry_failed(std::move(user_id), std::move(ctx));
}

DeviceIntegrationService::OptionalText DeviceIntegrationService::auto_session_get_or_wait(
    CommandContext ctx) {
  if (!areas_.auto_session) co_return std::unexpected(not_available());
  auto auto_session = areas_.auto_session;
  co_return co_await auto_session->auto_session_get_or_wait(std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::auto_session_set_current_route_session(
    std::optional<std::string> session_id, CommandContext ctx) {
  if (!areas_.auto_session) co_return std::unexpected(not_available());
  auto auto_session = areas_.auto_session;
  co_return co_await auto_session->auto_session_set_current_route_session(std::move(session_id),
                                                                          std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::auto_session_provide_auth(
    std::string token, std::string base_url, CommandContext ctx) {
  if (!areas_.auto_session) co_return std::unexpected(not_available());
  auto auto_session = areas_.auto_session;
  co_return co_await auto_session->auto_session_provide_auth(std::move(token), std::move(base_url),
                                                             std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::auto_session_clear_auth(
    CommandContext ctx) {
  if (!areas_.auto_session) co_return std::unexpected(not_available());
  auto auto_session = areas_.auto_session;
  co_return co_await auto_session->auto_session_clear_auth(std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::auto_bulk_sync_provide_auth(
    std::string user_id, std::optional<std::string> device_serial, CommandContext ctx) {
  if (!areas_.auto_bulk_sync) co_return std::unexpected(not_available());
  auto auto_bulk_sync = areas_.auto_bulk_sync;
  co_return co_await auto_bulk_sync->auto_bulk_sync_provide_auth(
      std::move(user_id), std::move(device_serial), std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::auto_bulk_sync_clear_auth(
    CommandContext ctx) {
  if (!areas_.auto_bulk_sync) co_return std::unexpected(not_available());
  auto auto_bulk_sync = areas_.auto_bulk_sync;
  co_return co_await auto_bulk_sync->auto_bulk_sync_clear_auth(std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::quorvelle_setup_set_active(
    bool active, CommandContext ctx) {
  if (!areas_.setup) co_return std::unexpected(not_available());
  auto setup = areas_.setup;
  co_return co_await setup->quorvelle_setup_set_active(active, std::move(ctx));
}

DeviceIntegrationService::Value DeviceIntegrationService::quorvelle_consume_migration_outcome(
    CommandContext ctx) {
  if (!areas_.setup) co_return std::unexpected(not_available());
  auto setup = areas_.setup;
  co_return co_await setup->quorvelle_consume_migration_outcome(std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::wifi_setup(CommandContext ctx) {
  if (!areas_.wifi) co_return std::unexpected(not_available());
  auto wifi = areas_.wifi;
  co_return co_await wifi->wifi_setup(std::move(ctx));
}

DeviceIntegrationService::Value DeviceIntegrationService::wifi_status(CommandContext ctx) {
  if (!areas_.wifi) co_return std::unexpected(not_available());
  auto wifi = areas_.wifi;
  co_return co_await wifi->wifi_status(std::move(ctx));
}

DeviceIntegrationService::Done DeviceIntegrationService::wifi_teardown(CommandContext ctx) {
  if (!areas_.wifi) co_return std::unexpected(not_available());
  auto wifi = areas_.wifi;
  co_return co_await wifi->wifi_teardown(std::move(ctx));
}

std::shared_ptr<DeviceIntegrationCommands> make_device_integration_service() {
  DeviceIntegrationService::Areas areas;
  areas.wifi = std::make_shared<WifiLinkCommands>(wifi_link_setup_from_environment());
  areas.bulk = std::make_shared<BulkDownloadCommands>();
  areas.setup = std::make_shared<SetupCommands>();
  areas.auto_session = std::make_shared<AutoSessionCommands>();
  areas.auto_bulk_sync = std::make_shared<AutoBulkSyncCommands>();
  return std::make_shared<DeviceIntegrationService>(std::move(areas));
}

}  // namespace tavio::app::quorvelle
