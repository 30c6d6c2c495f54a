/*
 * Takes a batch call from its raw arguments to a blocking body that runs the actions. Arguments
 * that do not decode are rejected here at once, while a list that decodes but breaks a batch rule
 * is passed on as a refusal for run_session_bound to give. The body builds its own input and
 * screen backends and hands the runner a stop check that watches the program and the session.
 */
#include "plugins/rpa/commands/batch/batch_command.h"

#include "plugins/rpa/commands/batch/batch_runner.h"
#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "runtime/cancellation_token.h"

namespace tavio::rpa {

boost::asio::awaitable<void> execute_batch_command(shell::Call call) {
  auto session_id = call.arg<std::string>("sessionId");
  if (!session_id) {
    call.reject(session_id.error());
    co_return;
  }
  auto listed = call.arg<nlohmann::json>("actions");
  if (!listed) {
    call.reject(listed.error());
    co_return;
  }
  auto actions = batch::decode_tool_actions(*listed);
  if (!actions) {
    call.reject(call.invalid_args("actions", actions.error()));
    co_return;
  }
  auto state = session_state_of(call);
  if (!state) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  // The count is read here because the body below moves the actions away.
  SessionBoundCall spec{*session_id,
                        CommandTrace{"execute_batch",
                                     {{"action_count", std::to_string(actions->size())}},
                                     false},
                        true, std::nullopt, platform->pausing_pool.get()};
  // Not rejected on the spot: a wrong session must win over a bad list, so an empty list sent to
  // an unknown session answers "Session not found".
  if (auto checked = batch::check_batch(*actions); !checked) {
    spec.refuse_after_check = checked.error();
  }
  BlockingBody body = [platform, actions = std::move(*actions), leaving = call.app.leaving()](
                          BlockingContext& context) mutable -> CommandResult {
    auto input = new_input_backend(*platform);
    auto screen = new_screen_backend(*platform);
    // Asked between actions and inside long waits: a destroyed session or a leaving program
    // ends the batch instead of letting it drive the desktop on.
    batch::StopCheck stop = [platform, leaving, state = context.state,
                             id = context.session_id]() -> std::optional<RpaError> {
      // Asked before the session, so a batch cut short by the exit says so even if its session is
      // gone as well.
      if (platform->exiting.load() || leaving.is_cancelled()) {
        return RpaError::internal("batch stopped: the program is exiting");
      }
      if (auto active = require_active_session(*state, id); !active) return active.error();
      return std::nullopt;
    };
    auto result = batch::run_batch(std::move(actions),
                                   {*input, *screen, *platform->uia.clock, std::move(stop)});
    return batch::serialize(result);
  };
  co_await run_session_bound(std::move(call), std::move(state), std::move(spec), std::move(body));
}

}  // namespace tavio::rpa
