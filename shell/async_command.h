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

#include "runtime/async_mutex.h"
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

// Commands whose calls must reach a lock in the order they arrived: `reserve(call)` takes the
// call's place in that lock's line here, on the dispatching thread, before the task exists (the
// tasks of a multi-threaded run time start in no particular order); the handler gets the place
// with the call and locks with it.
//   .command("stop", queued_async_command(
//        [](const Call& call) { return call.app.state<Engine>()->lock.reserve(); },
//        [](Call call, runtime::LockPlace place) -> boost::asio::awaitable<void> { … }))
template <typename Reserve, typename F>
PluginBuilder::CommandHandler queued_async_command(Reserve reserve, F handler) {
  return [reserve = std::move(reserve), handler = std::move(handler)](Call call) {
    if (!call.app.alive()) return;  // the call is rejected as dropped
    runtime::LockPlace place = reserve(static_cast<const Call&>(call));
    auto& runtime = call.app.runtime();
    std::string name = call.key();
    runtime.spawn_detached(handler(std::move(call), std::move(place)), std::move(name));
  };
}

}  // namespace tavio::shell
