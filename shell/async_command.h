#pragma once
// Commands that await: the handler becomes a task on the application's run time, which owns
// the call until the task answers it (an abandoned call is rejected when the task ends).
//   PluginBuilder("recorder")
//       .command("status", async_command([](Call call) -> boost::asio::awaitable<void> {
//          auto state = co_await read_state();
//          call.resolve(state);
//        }))

#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>

#include "runtime/runtime.h"
#include "shell/call.h"
#include "shell/plugin.h"

namespace tavio::shell {

template <typename F>
PluginBuilder::CommandHandler async_command(F handler) {
  return [handler = std::move(handler)](Call call) {
    if (!call.app.alive()) return;  // the call is rejected as dropped
    auto& runtime = call.app.runtime();
    std::string name = call.key();
    runtime.spawn_detached(handler(std::move(call)), std::move(name));
  };
}

}  // namespace tavio::shell
