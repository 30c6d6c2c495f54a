#pragma once
// A cheap, copyable handle to the running application, usable from any thread. It does not
// keep the application alive: once the App is gone every operation reports
// EVENT_LOOP_CLOSED (or an empty result), so handlers stored inside the application may hold
// one without forming a cycle.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "shell/context.h"
#include "shell/error.h"
#include "shell/event.h"
#include "shell/geometry.h"
#include "shell/path_resolver.h"
#include "shell/state_store.h"

namespace tavio::runtime {
class CancellationToken;
class Runtime;
}  // namespace tavio::runtime

namespace tavio::shell {

class AppCore;
class DialogProvider;
class Window;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed state.
  template <typename T>
  std::shared_ptr<T> try_state() const {
    auto store = state_store();
    return store ? store->template try_get<T>() : nullptr;
  }
  // For state the program always registers; a missing one is a programming error.
  template <typename T>
  std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (!value) {
      std::fprintf(stderr, "state of type %s is not managed\n", typeid(T).name());
      std::abort();
    }
    return value;
  }
  // False (the value is dropped) when a value of type T is registered already.
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    auto store = state_store();
    return store && store->manage(std::move(value));
  }

  // Events, delivered on the main thread in emit order.
  Result<> emit(std::string_view event, nlohmann::json payload) const;
  Result<> emit_to(std::string_view label, std::string_view event, nlohmann::json payload) const;
  // Native listeners run on the main thread. emit_to reaches a listener only when its
  // `target` is none or the emit's label.
  Result<ListenerId> listen(std::string_view event, EventHandler handler,
                            std::optional<std::string> target = std::nullopt) const;
  void unlisten(ListenerId id) const;

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<PhysicalPosition> cursor_position() const;

  // Ends the program with `code` (after ExitRequested, which a receiver may prevent).
  void exit(int code) const;
  // Ends the program as closing its last window does: ExitRequested carries no code (plugins
  // tell a user's close from a programmatic exit by that) and the program leaves with 0.
  void exit_as_closed() const;
  // Ends the program like exit(0) and starts it again with the same arguments.
  void restart() const;
  // Cancelled once the program has begun to leave: an exit went through, or the page driving
  // a headless run ended or asked to close. Long commands (waits, batches) then end early and
  // answer as stopped, since the program waits for their answers before it ends. A handle of
  // an ended app gives a cancelled token.
  runtime::CancellationToken leaving() const;
  void begin_leaving() const;

  // The context the app was built with; valid while the app lives.
  const Context* context() const;
  const AppInfo* info() const;
  PathResolver path() const;
  // The asynchronous run time for commands and background tasks. Requires a live app.
  runtime::Runtime& runtime() const;

  // Fire and forget on the main thread; fails once the loop has ended.
  Result<> run_on_main_thread(std::function<void()> task) const;
  // Runs `task` on the main thread and waits for it: inline when called on the main thread
  // (so synchronous commands can use windows without deadlocking).
  Result<> run_on_main_thread_sync(std::function<void()> task) const;
  template <typename F>
  auto invoke_on_main(F&& f) const -> Result<decltype(f())> {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      return run_on_main_thread_sync(std::forward<F>(f));
    } else {
      std::optional<R> out;
      auto done = run_on_main_thread_sync([&] { out.emplace(f()); });
      if (!done) return std::unexpected(done.error());
      return std::move(*out);
    }
  }
  bool is_main_thread() const;

  // Native dialogs, on the main thread; fails once the loop has ended.
  Result<> with_dialogs(std::function<void(DialogProvider&)> task) const;

  bool alive() const { return !core_.expired(); }
  std::shared_ptr<AppCore> core() const { return core_.lock(); }

 private:
  std::shared_ptr<StateStore> state_store() const;
  std::weak_ptr<AppCore> core_;
};

}  // namespace tavio::shell
