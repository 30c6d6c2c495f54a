/*
 * Runs blocking work on the pool from a detached task that awaits it and then answers the call.
 * Both a failed pool run and an error returned by the work reject the call.
 */
#include "shell/blocking_command.h"

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.h"

namespace tavio::shell {
namespace {

boost::asio::awaitable<void> run_and_answer(runtime::Runtime& runtime, Call call,
                                            BlockingWork work) {
  auto result = co_await runtime.spawn_blocking(std::move(work));
  if (!result) {
    call.reject(result.error().to_string());
    co_return;
  }
  auto& answer = *result;
  if (!answer) {
    call.reject(std::move(answer.error()));
  } else {
    call.resolve_body(std::move(*answer));
  }
}

}  // namespace

void answer_from_blocking_pool(Call call, BlockingWork work) {
  if (!call.app.alive()) return;  // dropped: the resolver rejects
  auto& runtime = call.app.runtime();
  // Taken before the call is moved into the task.
  std::string name = call.key();
  runtime.spawn_detached(run_and_answer(runtime, std::move(call), std::move(work)),
                         std::move(name));
}

}  // namespace tavio::shell
