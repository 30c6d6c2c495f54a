#pragma once
// Per-process loopback on the sound server: the playback streams (sink inputs) of the target
// process and of every process below it (found through /proc), each recorded through its own
// per-stream monitor and mixed into the fixed 48 kHz stereo float format. Streams that a
// process of the tree opens later are picked up while the capture runs.

#include <filesystem>
#include <memory>

#include "platform/audio/process_loopback.h"

namespace tavio::platform::audio::pulse {

class PulseProcessLoopbackClient final : public ProcessLoopbackClient {
 public:
  explicit PulseProcessLoopbackClient(std::filesystem::path proc_root = "/proc")
      : proc_root_(std::move(proc_root)) {}
  std::expected<std::unique_ptr<ProcessLoopbackCapture>, LoopbackSetupFailure> open(
      const LoopbackTarget& target) override;

 private:
  std::filesystem::path proc_root_;
};

}  // namespace tavio::platform::audio::pulse
