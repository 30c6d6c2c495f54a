/*
 * Forwards each call to the AppCore behind a weak pointer, locking it for the length of the call
 * so the core cannot go away midway. When the lock fails, calls return an error, an empty value or
 * do nothing, except runtime(), which aborts. Work that needs the main thread goes through the
 * core's post() or run_sync(); the rest runs on the caller's thread.
 */
#include "shell/app_handle.h"

#include "runtime/cancellation_token.h"
#include "shell/app_core.h"
#include "shell/window.h"

namespace tavio::shell {
namespace {

// Uses the same kind as a closed loop, so callers need not tell an ended loop from an ended
// application.
ShellError gone() { return {ErrorKind::event_loop_closed, "the application has ended"}; }

}  // namespace

// Null for an ended app, which try_state() turns into a null result and manage() into false.
std::shared_ptr<StateStore> AppHandle::state_store() const {
  auto core = core_.lock();
  return core ? core->states() : nullptr;
}

Result<> AppHandle::emit(std::string_view event, nlohmann::json payload) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  return core->emit(std::nullopt, event, std::move(payload));
}

Result<> AppHandle::emit_to(std::string_view label, std::string_view event,
                            nlohmann::json payload) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  return core->emit(std::string(label), event, std::move(payload));
}

Result<ListenerId> AppHandle::listen(std::string_view event, EventHandler handler,
                                     std::optional<std::string> target) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  if (!is_valid_event_name(event)) {
    return shell_error(ErrorKind::invalid_event_name,
                       "invalid event name \"" + std::string(event) + "\"");
  }
  // Registers at once on the calling thread, not through the loop's queue.
  return core->events().listen(std::string(event), std::move(handler), std::move(target));
}

void AppHandle::unlisten(ListenerId id) const {
  if (auto core = core_.lock()) core->events().unlisten(id);
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  auto core = core_.lock();
  if (!core || !core->has_window(label)) return std::nullopt;
  // Window gets the weak pointer and the label, not the native window, so the window may close
  // while the caller still holds it.
  return Window(core_, std::string(label));
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  if (auto core = core_.lock()) {
    for (auto& label : core->window_labels()) out.emplace_back(core_, std::move(label));
  }
  return out;
}

Result<std::vector<Monitor>> AppHandle::available_monitors() const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  // Result has to hold something until the task assigns it, so it starts as an error. Capturing
  // out by reference works because run_sync() returns only once the task has run or been dropped.
  Result<std::vector<Monitor>> out = std::unexpected(gone());
  auto ran = core->run_sync([&] { out = core->backend().available_monitors(); });
  if (!ran) return std::unexpected(ran.error());
  return out;
}

Result<std::optional<Monitor>> AppHandle::primary_monitor() const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  Result<std::optional<Monitor>> out = std::unexpected(gone());
  auto ran = core->run_sync([&] { out = core->backend().primary_monitor(); });
  if (!ran) return std::unexpected(ran.error());
  return out;
}

Result<PhysicalPosition> AppHandle::cursor_position() const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  Result<PhysicalPosition> out = std::unexpected(gone());
  auto ran = core->run_sync([&] { out = core->backend().cursor_position(); });
  if (!ran) return std::unexpected(ran.error());
  return out;
}

void AppHandle::exit(int code) const {
  if (auto core = core_.lock()) core->request_exit(code, false);
}

void AppHandle::exit_as_closed() const {
  if (auto core = core_.lock()) core->request_exit(std::nullopt, false);
}

void AppHandle::restart() const {
  // Code 0 is passed explicitly, so ExitRequested carries a code here, unlike in exit_as_closed().
  if (auto core = core_.lock()) core->request_exit(0, true);
}

const Context* AppHandle::context() const {
  auto core = core_.lock();
  // The pointer is not tied to the local shared_ptr, so it is valid only while something else
  // keeps the core alive.
  return core ? &core->context() : nullptr;
}

const AppInfo* AppHandle::info() const {
  auto core = core_.lock();
  // The context lives as long as the core; callers hold a handle only while the app runs.
  return core ? &core->context().app : nullptr;
}

PathResolver AppHandle::path() const {
  auto core = core_.lock();
  if (!core) return PathResolver("", {});
  return core->paths();
}

runtime::CancellationToken AppHandle::leaving() const {
  auto core = core_.lock();
  if (core) return core->leaving();
  // An ended app yields a token that is already cancelled, so a command that waits on it stops
  // instead of waiting forever.
  runtime::CancellationToken ended;
  ended.cancel();
  return ended;
}

void AppHandle::begin_leaving() const {
  if (auto core = core_.lock()) core->begin_leaving();
}

runtime::Runtime& AppHandle::runtime() const {
  auto core = core_.lock();
  if (!core) {
    std::fprintf(stderr, "the application has ended; its run time is gone\n");
    std::abort();
  }
  return core->runtime();
}

Result<> AppHandle::run_on_main_thread(std::function<void()> task) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  return core->post(std::move(task));
}

Result<> AppHandle::run_on_main_thread_sync(std::function<void()> task) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  return core->run_sync(std::move(task));
}

bool AppHandle::is_main_thread() const {
  auto core = core_.lock();
  return core && core->backend().is_main_thread();
}

Result<> AppHandle::with_dialogs(std::function<void(DialogProvider&)> task) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(gone());
  // The queued task holds the core weakly: the core owns the backend, so a strong reference in the
  // backend's queue would form a cycle. If the core has gone by then, the task is skipped.
  std::weak_ptr<AppCore> weak = core;
  return core->post([weak, task = std::move(task)] {
    if (auto core = weak.lock()) task(core->backend().dialogs());
  });
}

}  // namespace tavio::shell
