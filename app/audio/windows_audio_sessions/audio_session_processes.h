#pragma once
// The processes the user may pick as the system-audio source: those that own, or owned and
// still run, an active audio session on an output device, with display names and icons.
//
// One instance lives for the whole program (the application keeps it as managed state); it
// owns the process cache, the snapshot of the last logged list and the failure mark.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/audio/windows_audio_sessions/audio_session_process.h"
#include "app/audio/windows_audio_sessions/poisonable_mutex.h"
#include "platform/audio/sessions.h"

namespace tavio::app::audio {

class AudioSessionProcesses {
 public:
  AudioSessionProcesses(std::shared_ptr<platform::audio::AudioSessionEnumerator> sessions,
                        std::shared_ptr<platform::audio::ProcessTable> processes,
                        std::shared_ptr<platform::audio::ProcessIconLoader> icons);

  // The list, with failures logged once per run of failures.
  std::expected<std::vector<AudioSessionProcess>, std::string> list_audio_session_processes();
  std::expected<std::vector<AudioSessionProcess>, std::string> enumerate_audio_session_processes();
  // Whether a process with this id runs now.
  bool process_is_running(std::uint32_t pid);

  // Leaves the cache or snapshot mutex marked as if a holder had failed inside it.
  void poison_cache_for_test();
  void poison_snapshot_for_test();

 private:
  std::expected<std::set<std::uint32_t>, std::string> active_process_ids();
  std::vector<CachedProcessInfo> refresh_cache(const std::set<std::uint32_t>& active);
  void log_change(const std::vector<AudioSessionProcess>& list);

  using Cache = std::map<std::uint32_t, CachedProcessInfo>;
  using Snapshot = std::optional<std::set<std::string>>;
  static void note_cache_lock(bool poisoned);
  static void note_snapshot_lock(bool poisoned);

  std::shared_ptr<platform::audio::AudioSessionEnumerator> sessions_;
  std::shared_ptr<platform::audio::ProcessTable> processes_;
  std::shared_ptr<platform::audio::ProcessIconLoader> icons_;
  PoisonableMutex<Cache> cache_;
  PoisonableMutex<Snapshot> snapshot_;
  std::atomic<bool> enumeration_failing_{false};
};

}  // namespace tavio::app::audio
