#pragma once
// The process table read from /proc. A zombie (ended, not yet reaped) counts as not running.

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/audio/sessions.h"

namespace tavio::platform::audio::linux_backend {

class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::filesystem::path proc_root = "/proc");
  std::vector<ProcessEntry> snapshot() override;
  bool is_running(std::uint32_t pid) override;

  // The state letter, parent and start time of one process, from its stat file.
  struct Stat {
    char state = 0;
    std::uint32_t parent_pid = 0;
    std::uint64_t start_time = 0;
  };
  std::optional<Stat> stat(std::uint32_t pid) const;
  // The process and every running process below it (children, their children, …).
  std::vector<std::uint32_t> process_tree(std::uint32_t root_pid);

 private:
  std::filesystem::path root_;
};

}  // namespace tavio::platform::audio::linux_backend
