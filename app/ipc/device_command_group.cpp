// The device store's and device integration's commands: plain answers, rejected with the
// component's own error.

#include <utility>

#include "app/ipc/command_answers.h"
#include "app/ipc/command_args.h"
#include "app/ipc/command_table.h"
#include "app/ipc/device_integration_commands.h"

namespace tavio::app::detail {

namespace {

using boost::asio::awaitable;
using Commands = DeviceIntegrationCommands;
using K = ManagedStateKey;

constexpr std::string_view kDevices = "Device integration";

runtime::LockPlace reserve_device_place(const shell::Call& call,
                                        const AppCommandServices& services) {
  if (!services.device_integration) return {};
  return services.device_integration->reserve_device_place(call.app);
}

awaitable<void> bulk_download_start(shell::Call call, ServicesPtr services,
                                    runtime::LockPlace place) {
  CommandArgs args(call, services->states);
  auto checked = args.states({K::quorvelle_sync_state, K::session_engine_state});
  if (!checked) co_return reject(call, checked.error());
  auto user_id = args.text("userId");
  if (!user_id) co_return reject(call, user_id.error());
  auto serial = args.text("deviceSerial");
  if (!serial) co_return reject(call, serial.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = services->device_integration->bulk_download_start(
      std::move(*user_id), std::move(*serial), in_line(args.context(), std::move(place)));
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> bulk_download_stop(shell::Call call, ServicesPtr services,
                                   runtime::LockPlace place) {
  CommandArgs args(call, services->states);
  auto checked = args.states({K::quorvelle_sync_state});
  if (!checked) co_return reject(call, checked.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending =
      services->device_integration->bulk_download_stop(in_line(args.context(), std::move(place)));
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

// Commands that take only context states; they answer Done or Value.
template <auto Body, ManagedStateKey... Keys>
awaitable<void> with_states(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto checked = args.states({Keys...});
  if (!checked) co_return reject(call, checked.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = ((*services->device_integration).*Body)(args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

// Commands that take context states and then "userId".
template <Commands::Value (Commands::*Body)(std::string, CommandContext), ManagedStateKey... Keys>
awaitable<void> value_for_user(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto checked = args.states({Keys...});
  if (!checked) co_return reject(call, checked.error());
  auto user_id = args.text("userId");
  if (!user_id) co_return reject(call, user_id.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = ((*services->device_integration).*Body)(std::move(*user_id), args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> auto_session_get_or_wait(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(K::auto_session_manager); !state)
    co_return reject(call, state.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = services->device_integration->auto_session_get_or_wait(args.context());
  auto session_id = co_await std::move(pending);
  if (!session_id) co_return reject(call, std::move(session_id.error()));
  resolve_checked(call, *session_id ? nlohmann::json(**session_id) : nlohmann::json(nullptr));
}

awaitable<void> auto_session_set_current_route_session(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(K::auto_session_manager); !state)
    co_return reject(call, state.error());
  auto session_id = args.optional_text("sessionId");
  if (!session_id) co_return reject(call, session_id.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = services->device_integration->auto_session_set_current_route_session(
      std::move(*session_id), args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> auto_session_provide_auth(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(K::auto_session_manager); !state)
    co_return reject(call, state.error());
  auto token = args.header_text("token");
  if (!token) co_return reject(call, token.error());
  auto base_url = args.text("baseUrl");
  if (!base_url) co_return reject(call, base_url.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = services->device_integration->auto_session_provide_auth(
      std::move(*token), std::move(*base_url), args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> auto_bulk_sync_provide_auth(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto user_id = args.text("userId");
  if (!user_id) co_return reject(call, user_id.error());
  auto serial = args.optional_text("deviceSerial");
  if (!serial) co_return reject(call, serial.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = services->device_integration->auto_bulk_sync_provide_auth(
      std::move(*user_id), std::move(*serial), args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> quorvelle_setup_set_active(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto active = args.boolean("active");
  if (!active) co_return reject(call, active.error());
  if (!services->device_integration) co_return reject(call, unavailable(kDevices));
  auto pending = services->device_integration->quorvelle_setup_set_active(*active, args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

}  // namespace

void add_device_commands(CommandTable& t) {
  using C = Commands;
  t.queued_task("bulk_download_start", &reserve_device_place, &bulk_download_start);
  t.queued_task("bulk_download_stop", &reserve_device_place, &bulk_download_stop);
  t.task("list_interrupted_sessions",
         &value_for_user<&C::list_interrupted_sessions, K::quorvelle_sync_state>);
  t.task("session_engine_retry_failed",
         &value_for_user<&C::session_engine_retry_failed, K::quorvelle_sync_state,
                         K::session_engine_state>);
  t.task("auto_session_get_or_wait", &auto_session_get_or_wait);
  t.task("auto_session_set_current_route_session", &auto_session_set_current_route_session);
  t.task("auto_session_provide_auth", &auto_session_provide_auth);
  t.task("auto_session_clear_auth",
         &with_states<&C::auto_session_clear_auth, K::auto_session_manager>);
  t.task("auto_bulk_sync_provide_auth", &auto_bulk_sync_provide_auth);
  t.task("auto_bulk_sync_clear_auth", &with_states<&C::auto_bulk_sync_clear_auth>);
  t.task("quorvelle_setup_set_active", &quorvelle_setup_set_active);
  t.task("quorvelle_consume_migration_outcome",
         &with_states<&C::quorvelle_consume_migration_outcome, K::quorvelle_sync_state>);
  t.task("wifi_setup",
         &with_states<&C::wifi_setup, K::wifi_transfer_manager, K::quorvelle_sync_state>);
  t.task("wifi_status", &with_states<&C::wifi_status, K::wifi_transfer_manager>);
  t.task("wifi_teardown", &with_states<&C::wifi_teardown, K::wifi_transfer_manager>);
}

}  // namespace tavio::app::detail
