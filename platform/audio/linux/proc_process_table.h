#pragma once
// The process table read from /proc. A zombie (ended, not yet reaped) counts as not running.

#include <filesystem>

#include "platform/audio/sessions.h"

namespace tavio::platform::audio::linux_backend {

class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::filesystem::path proc_root = "/proc");
  std::vector<ProcessEntry> snapshot() override;
  bool is_running(std::uint32_t pid) override;

 private:
  std::filesystem::path root_;
};

}  // namespace tavio::platform::audio::linux_backend
