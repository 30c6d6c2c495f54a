#include "plugins/rpa/lib/command_frame.h"

#include <fmt/format.h>

#include "plugins/rpa/platform/rpa_platform.h"
#include "runtime/runtime.h"

namespace tavio::rpa {
namespace {

void write_enter(const CommandTrace& trace) {
  TAVIO_LOG_FIELDS(log::Level::info, trace.target, (trace.enter_fields), "{}: enter",
                   trace.command);
}

void write_exit(const CommandTrace& trace, bool success) {
  if (trace.exit_reports_success) {
    TAVIO_LOG_FIELDS(log::Level::info, trace.target,
                     ({{"success", success ? "true" : "false"}}), "{}: exit", trace.command);
  } else {
    TAVIO_INFO(trace.target, "{}: exit", trace.command);
  }
}

}  // namespace

std::shared_ptr<RpaPlatform> platform_of(const shell::Call& call) {
  auto platform = call.app.try_state<RpaPlatform>();
  if (!platform) {
    call.reject(fmt::format("state not managed for command `{}`", call.command));
  }
  return platform;
}

void answer(const shell::Call& call, const CommandResult& result) {
  if (result) {
    call.resolve_ordered(*result);
  } else {
    call.reject_ordered(result.error().serialize());
  }
}

std::shared_ptr<RpaSessionState> session_state_of(const shell::Call& call) {
  auto state = call.app.try_state<RpaSessionState>();
  if (!state) {
    call.reject(fmt::format("state not managed for command `{}`", call.command));
  }
  return state;
}

boost::asio::awaitable<void> run_session_bound(shell::Call call,
                                               std::shared_ptr<RpaSessionState> state,
                                               SessionBoundCall spec, BlockingBody body) {
  if (spec.trace) write_enter(*spec.trace);
  auto checked = co_await validate_session_async(*state, spec.session_id);
  if (!checked) {
    answer(call, std::unexpected(checked.error()));
    co_return;
  }
  if (spec.refuse_after_check) {
    answer(call, std::unexpected(*spec.refuse_after_check));
    co_return;
  }
  BlockingContext context{call.app, spec.session_id, state, std::nullopt};
  if (spec.main_thread_handle) context.main_thread.emplace(make_main_thread_handle(call.app));
  auto job = [context = std::move(context), body = std::move(body)]() mutable -> CommandResult {
    auto active = require_active_session(*context.state, context.session_id);
    if (!active) return std::unexpected(active.error());
    return body(context);
  };
  std::expected<CommandResult, std::string> joined;
  if (spec.pool != nullptr) {
    // Work on a thread the run time does not own: virtual time must not jump past it.
    auto busy = call.app.runtime().hold_busy();
    joined = co_await run_on_pool<CommandResult>(*spec.pool, std::move(job));
  } else {
    auto shared = co_await call.app.runtime().spawn_blocking(std::move(job));
    if (shared) {
      joined = std::move(*shared);
    } else {
      joined = std::unexpected(shared.error().to_string());
    }
  }
  if (!joined) {
    answer(call, std::unexpected(RpaError::internal("Task join error: " + joined.error())));
    co_return;
  }
  if (spec.trace) write_exit(*spec.trace, joined->has_value());
  answer(call, *joined);
}

}  // namespace tavio::rpa
