/*
 * Controls the single watcher, which sits in an optional slot of the shared state behind an
 * asynchronous lock. Start and stop hold that lock from the first look at the slot until the
 * configuration is written, so two commands cannot interleave and the saved flag matches the last
 * one to run. At launch the saved flag helps decide whether the watcher is started again.
 */
#include "plugins/integrations/gdt/commands/watcher/watcher_commands.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plugins/integrations/gdt/api/config/config_store.h"
#include "plugins/integrations/gdt/api/watcher/gdt_watcher.h"
#include "plugins/integrations/gdt/models/note_records_json.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "plugins/integrations/gdt/lib/watcher_state.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kWatcherCommandsTarget = "gdt::watcher";
constexpr std::string_view kRootTarget = "gdt";

GdtWatcher::Services services_of(const shell::AppHandle& app) {
  return {app.try_state<FileSystem>(), app.try_state<PatientDelivery>()};
}

// One read-modify-write of the configuration: a save made at the same moment is either seen by
// it or made after it, never undone by it.
boost::asio::awaitable<std::expected<GdtConfigStore::Updated, GdtError>> update_config(
    const shell::AppHandle& app, GdtConfigStore::Change change) {
  // Failure comes in two layers: the returned error means there is no configuration to work with,
  // while "saved" inside the result tells whether writing it back succeeded.
  auto store = app.try_state<GdtConfigStore>();
  auto update = [store, change = std::move(change)] { return store->update(change); };
  co_return co_await off_thread(std::move(update));
}

}  // namespace

boost::asio::awaitable<void> start_gdt_watcher(shell::Call call) {
  auto state = call.app.try_state<GdtWatcherState>();
  // Kept across the awaits below. Without it, two simultaneous starts could both find the slot
  // empty and start two watchers.
  auto slot = co_await state->watcher.lock();
  if (*slot) {
    TAVIO_WARN(kWatcherCommandsTarget, "Start requested but watcher is already running");
    call.reject_ordered(GdtError(GdtError::WatcherError{"GDT watcher is already running"}).serialize());
    co_return;
  }
  // With no input folder the change leaves the configuration alone and returns false, so a refused
  // start does not set the auto-start flag.
  auto remember = [](GdtConfig& config) {
    if (config.inputFolder.empty()) return false;
    config.watcherAutoStart = true;
    return true;
  };
  auto updated = co_await update_config(call.app, std::move(remember));
  if (!updated) {
    const std::string text = updated.error().display();
    TAVIO_ERROR(kWatcherCommandsTarget, "Failed to load config for watcher: {}", text);
    call.reject_ordered(GdtError(GdtError::Internal{"Failed to load GDT config: " + text}).serialize());
    co_return;
  }
  const GdtConfig& config = updated->config;
  // The refusal by the change function is not an error of the update, so the empty folder has to
  // be recognised again here.
  if (config.inputFolder.empty()) {
    call.reject_ordered(GdtError(GdtError::NotConfigured{"Input folder is not configured"}).serialize());
    co_return;
  }
  TAVIO_INFO(kWatcherCommandsTarget, "Starting GDT watcher via IPC, folder={}", config.inputFolder);
  *slot = GdtWatcher::start(call.app.runtime(), services_of(call.app), config);
  // A failed save does not undo the start: the watcher runs and the call succeeds, but the flag
  // may be missing at the next launch.
  if (!updated->saved)
    TAVIO_WARN(kWatcherCommandsTarget, "Watcher started but failed to persist watcher_auto_start: {}",
               updated->saved.error().display());
  // Released before answering, so a caller that reacts at once with another command does not find
  // the slot still locked.
  slot.unlock();
  call.resolve(nullptr);
}

boost::asio::awaitable<void> stop_gdt_watcher(shell::Call call) {
  auto state = call.app.try_state<GdtWatcherState>();
  auto slot = co_await state->watcher.lock();
  // The pointer is copied out before the slot is cleared, as stop() is still needed on the
  // watcher. An empty slot gives null.
  std::shared_ptr<GdtWatcher> watcher = slot->value_or(nullptr);
  slot->reset();
  if (!watcher) {
    TAVIO_WARN(kWatcherCommandsTarget, "Stop requested but watcher is not running");
    call.reject_ordered(GdtError(GdtError::WatcherError{"GDT watcher is not running"}).serialize());
    co_return;
  }
  TAVIO_INFO(kWatcherCommandsTarget, "Stopping GDT watcher via IPC");
  // Stopping comes before the configuration is touched, so trouble with the file can only cause a
  // warning and never keeps the watcher running.
  watcher->stop();
  auto forget = [](GdtConfig& config) {
    config.watcherAutoStart = false;
    return true;
  };
  auto updated = co_await update_config(call.app, std::move(forget));
  if (!updated) {
    TAVIO_WARN(kWatcherCommandsTarget, "Watcher stopped but failed to load config for persistence: {}",
               updated.error().display());
  } else if (!updated->saved) {
    TAVIO_WARN(kWatcherCommandsTarget, "Watcher stopped but failed to persist watcher_auto_start: {}",
               updated->saved.error().display());
  }
  slot.unlock();
  call.resolve(nullptr);
}

boost::asio::awaitable<void> get_gdt_watcher_status(shell::Call call) {
  auto state = call.app.try_state<GdtWatcherState>();
  // Stays at its default when no watcher runs, so the command answers with a status and not an
  // error.
  GdtWatcherStatus copy;
  {
    // The slot stays locked while the status lock is awaited, so a stop cannot clear it in
    // between. Both locks are released before the copy is answered.
    auto slot = co_await state->watcher.lock();
    if (*slot) {
      auto status = co_await (**slot)->status().lock();
      copy = *status;
    }
  }
  call.resolve_ordered(to_json(copy));
}

// Each unmet condition ends the start with a debug line naming it. Unlike the start command, this
// also checks the enabled flag, and it reads the configuration without changing it.
void auto_start_watcher(const shell::AppHandle& app) {
  auto config = app.try_state<GdtConfigStore>()->load();
  if (!config) {
    TAVIO_DEBUG(kRootTarget, "GDT watcher not auto-started: config load failed: {}",
                config.error().display());
    return;
  }
  if (!config->enabled) {
    TAVIO_DEBUG(kRootTarget, "GDT watcher not auto-started: integration is disabled");
    return;
  }
  if (config->inputFolder.empty()) {
    TAVIO_DEBUG(kRootTarget, "GDT watcher not auto-started: input folder is not configured");
    return;
  }
  if (!config->watcherAutoStart) {
    TAVIO_DEBUG(kRootTarget, "GDT watcher not auto-started: user stopped it manually");
    return;
  }
  // The configuration is moved into the watcher and must not be read after this.
  auto watcher = GdtWatcher::start(app.runtime(), services_of(app), std::move(*config));
  {
    // A plain function cannot await, hence the blocking lock, held just for the assignment.
    auto slot = app.try_state<GdtWatcherState>()->watcher.lock_blocking();
    *slot = std::move(watcher);
  }
  TAVIO_INFO(kRootTarget, "GDT watcher auto-started");
}

}  // namespace tavio::gdt
