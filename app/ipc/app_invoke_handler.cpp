#include "app/ipc/app_invoke_handler.h"

#include <string>
#include <utility>

#include "app/ipc/command_table.h"
#include "runtime/runtime.h"

namespace tavio::app {

namespace detail {

void CommandTable::add(std::string_view name, CommandEntry entry) {
  if (entries_.emplace(name, entry).second) names_.push_back(name);
}

void CommandTable::sync(std::string_view name, SyncBody body) {
  add(name, CommandEntry{CommandKind::sync, body, nullptr});
}

void CommandTable::task(std::string_view name, TaskBody body) {
  add(name, CommandEntry{CommandKind::task, nullptr, body});
}

void CommandTable::queued_task(std::string_view name, ReserveBody reserve, QueuedTaskBody body) {
  add(name, CommandEntry{CommandKind::task, nullptr, nullptr, reserve, body});
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    add_recording_commands(t);
    add_system_and_window_commands(t);
    add_dictation_commands(t);
    add_widget_commands(t);
    add_session_commands(t);
    add_device_commands(t);
    return t;
  }();
  return table;
}

}  // namespace detail

bool app_invoke_handler(shell::Call& call,
                        const std::shared_ptr<const AppCommandServices>& services) {
  const auto* entry = detail::command_table().find(call.command);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::sync) {
    entry->sync(call, *services);
    return true;
  }
  // An application that is ending runs no more tasks; the call is answered as dropped.
  if (!call.app.alive()) return true;
  auto& runtime = call.app.runtime();
  std::string name = call.command;
  if (entry->queued != nullptr) {
    // Here, before the task exists: this thread sees the calls in the order they arrived.
    auto place = entry->reserve(call, *services);
    runtime.spawn_detached(entry->queued(std::move(call), services, std::move(place)),
                           std::move(name));
    return true;
  }
  runtime.spawn_detached(entry->task(std::move(call), services), std::move(name));
  return true;
}

shell::InvokeHandler make_app_invoke_handler(AppCommandServices services) {
  auto shared = std::make_shared<const AppCommandServices>(std::move(services));
  return [shared](shell::Call& call) { return app_invoke_handler(call, shared); };
}

std::span<const std::string_view> app_command_names() { return detail::command_table().names(); }

std::optional<CommandKind> app_command_kind(std::string_view name) {
  const auto* entry = detail::command_table().find(name);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

}  // namespace tavio::app
