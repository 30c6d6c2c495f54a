#pragma once
// The input-folder watcher: one detached task that polls the folder (at once, then 2 s after
// each poll ends), hands each new or changed GDT file's patient to the UI, deletes it when the
// configuration asks, and keeps a status for the UI. Files the launch handling took are skipped
// through a registry it fills.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "plugins/integrations/gdt/api/watcher/patient_delivery.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"
#include "plugins/integrations/gdt/models/note_records.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::gdt {

struct GdtWatcherState;

inline constexpr std::chrono::seconds kWatcherPollDelay{2};

// Path equality by components: repeated separators and "." components do not matter, letter
// case does; nothing is resolved against the disk.
std::string path_key(const std::filesystem::path& path);

// Registered launch files by path_key, with the path as given.
using PathRegistry = std::unordered_map<std::string, std::filesystem::path>;

class GdtWatcher {
 public:
  struct Services {
    std::shared_ptr<FileSystem> fs;
    std::shared_ptr<const PatientDelivery> delivery;
  };

  // Spawns the task on `rt` and returns at once.
  static std::shared_ptr<GdtWatcher> start(runtime::Runtime& rt, Services services,
                                           GdtConfig config);
  // Ends the task at its next wait; does not wait for it.
  void stop() const { cancel_.cancel(); }

  runtime::AsyncMutex<PathRegistry>& cli_processed() const { return *cli_processed_; }
  runtime::AsyncMutex<GdtWatcherStatus>& status() const { return *status_; }

 private:
  GdtWatcher() = default;
  runtime::CancellationToken cancel_;
  std::shared_ptr<runtime::AsyncMutex<PathRegistry>> cli_processed_;
  std::shared_ptr<runtime::AsyncMutex<GdtWatcherStatus>> status_;
};

// Adds `path` to the running watcher's registry (none running: nothing). Async form for tasks,
// blocking form for the set-up thread and the second-launch callback.
boost::asio::awaitable<void> register_cli_processed_file(std::shared_ptr<GdtWatcherState> state,
                                                         std::filesystem::path path);
void register_cli_processed_file_blocking(GdtWatcherState& state,
                                          const std::filesystem::path& path);
// Hands a launch file whose read failed back to the watcher, which then reads it as any other.
boost::asio::awaitable<void> unregister_cli_processed_file(std::shared_ptr<GdtWatcherState> state,
                                                           std::filesystem::path path);

}  // namespace tavio::gdt
