#pragma once
// The dispatcher's name table and the signature of command bodies. Each group of commands adds
// its names in its own file.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ipc/app_invoke_handler.h"
#include "runtime/async_mutex.h"
#include "shell/call.h"

namespace tavio::app::detail {

using ServicesPtr = std::shared_ptr<const AppCommandServices>;
// Runs in the dispatcher's call and answers before it returns.
using SyncBody = void (*)(shell::Call& call, const AppCommandServices& services);
// Owns the call; decodes its arguments and answers from the task.
using TaskBody = boost::asio::awaitable<void> (*)(shell::Call call, ServicesPtr services);

// Takes the call's place in the line of the lock its command works under, on the dispatching
// thread: calls then reach that lock in the order they arrived, however their tasks are
// scheduled. An empty place when the lock's owner is not there.
using ReserveBody = runtime::LockPlace (*)(const shell::Call& call,
                                           const AppCommandServices& services);
// A task that starts with its place in line.
using QueuedTaskBody = boost::asio::awaitable<void> (*)(shell::Call call, ServicesPtr services,
                                                        runtime::LockPlace place);

struct CommandEntry {
  CommandKind kind = CommandKind::sync;
  SyncBody sync = nullptr;
  TaskBody task = nullptr;
  ReserveBody reserve = nullptr;
  QueuedTaskBody queued = nullptr;
};

class CommandTable {
 public:
  void sync(std::string_view name, SyncBody body);
  void task(std::string_view name, TaskBody body);
  void queued_task(std::string_view name, ReserveBody reserve, QueuedTaskBody body);
  // Exact match of the whole name.
  const CommandEntry* find(std::string_view name) const;
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  void add(std::string_view name, CommandEntry entry);

  std::unordered_map<std::string_view, CommandEntry> entries_;
  std::vector<std::string_view> names_;
};

// The whole table, built once.
const CommandTable& command_table();

void add_recording_commands(CommandTable& table);
void add_system_and_window_commands(CommandTable& table);
void add_dictation_commands(CommandTable& table);
void add_widget_commands(CommandTable& table);
void add_session_commands(CommandTable& table);
void add_device_commands(CommandTable& table);

}  // namespace tavio::app::detail
