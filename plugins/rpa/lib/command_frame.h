#pragma once
// What every command shares once its arguments are decoded: the answer (the value as it is,
// or the error object {"message", "error_code"}), the session state lookup, and the
// session-bound frame: start trace record, session check, the body on the blocking pool
// (which checks the session again first), end trace record, answer.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "plugins/rpa/error.h"
#include "plugins/rpa/lib/main_thread_handle.h"
#include "plugins/rpa/session/session_state.h"
#include "runtime/blocking_pool.h"
#include "runtime/oneshot.h"
#include "shell/call.h"

namespace tavio::rpa {

// A command's value (null for none) or its error.
using CommandResult = std::expected<nlohmann::ordered_json, RpaError>;

void answer(const shell::Call& call, const CommandResult& result);

// The session state registered at set-up; the call is rejected when there is none.
std::shared_ptr<RpaSessionState> session_state_of(const shell::Call& call);

struct RpaPlatform;
// The automation platform registered at set-up; the call is rejected when there is none.
std::shared_ptr<RpaPlatform> platform_of(const shell::Call& call);

// "NAME: enter" with the fields when the command starts, "NAME: exit" (with `success` where it
// reports one) when its body has finished.
struct CommandTrace {
  std::string_view command;
  std::vector<log::Field> enter_fields;
  bool exit_reports_success = true;
  std::string_view target = "rpa::cmd";
};

// What a blocking body gets besides its own arguments.
struct BlockingContext {
  shell::AppHandle app;
  std::string session_id;
  std::shared_ptr<RpaSessionState> state;
  std::optional<MainThreadHandle> main_thread;
};
using BlockingBody = std::move_only_function<CommandResult(BlockingContext&)>;

struct SessionBoundCall {
  std::string session_id;
  std::optional<CommandTrace> trace;
  bool main_thread_handle = false;
  // Answered once the session check passed, instead of running the body (an argument the
  // command refuses only for the active session).
  std::optional<RpaError> refuse_after_check;
  // Where the body runs when it pauses: a small pool of its own, not the shared blocking pool.
  runtime::BlockingPool* pool = nullptr;
};

// The job on `pool`, awaited without holding a thread of the run time. The error is the text of
// a job that threw or was dropped unrun. The caller keeps virtual time from jumping past it
// (Runtime::hold_busy) where that matters.
template <typename R>
boost::asio::awaitable<std::expected<R, std::string>> run_on_pool(
    runtime::BlockingPool& pool, std::move_only_function<R()> job) {
  using Outcome = std::expected<R, std::string>;
  auto ends = runtime::oneshot::channel<Outcome>();
  auto receiver = std::move(ends.second);
  std::move_only_function<void()> task = [sender = std::move(ends.first),
                                          job = std::move(job)]() mutable {
    try {
      (void)sender.send(Outcome(job()));
    } catch (const std::exception& e) {
      (void)sender.send(std::unexpected(std::string("task failed: ") + e.what()));
    } catch (...) {
      (void)sender.send(std::unexpected(std::string("task failed")));
    }
  };
  if (!pool.submit(std::move(task))) co_return std::unexpected(std::string("task was dropped"));
  auto received = co_await receiver.recv();
  if (!received) co_return std::unexpected(std::string("task was dropped"));
  co_return std::move(*received);
}

// The rest of a session-bound command after decoding. A body that throws answers Internal
// "Task join error: ..."; a session ended between the two checks answers SessionNotFound.
boost::asio::awaitable<void> run_session_bound(shell::Call call,
                                               std::shared_ptr<RpaSessionState> state,
                                               SessionBoundCall spec, BlockingBody body);

}  // namespace tavio::rpa
