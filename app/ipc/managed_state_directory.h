#pragma once
// The managed-state types the application's commands take as context arguments, by key, so the
// dispatcher can refuse a command whose state the program has not registered before its body
// runs. Start-up names the concrete type behind each key:
//   ManagedStateDirectory states;
//   states.add<RecordingState>(ManagedStateKey::recording_state)
//         .add<QuorvelleSyncState>(ManagedStateKey::quorvelle_sync_state);
// A key without a type counts as not managed.

#include <array>
#include <cstddef>
#include <string_view>

#include "shell/app_handle.h"

namespace tavio::app {

enum class ManagedStateKey : std::size_t {
  recording_state,
  quorvelle_online_session,
  session_engine_state,
  quorvelle_sync_state,
  auto_session_manager,
  wifi_transfer_manager,
  widget_hit_rect_state,
  last_transcript_state,
};
inline constexpr std::size_t kManagedStateKeyCount = 8;

// "RecordingState", "QuorvelleOnlineSession", ...: the type's name as rejections show it.
std::string_view managed_state_name(ManagedStateKey key);

class ManagedStateDirectory {
 public:
  template <typename T>
  ManagedStateDirectory& add(ManagedStateKey key) {
    probes_[static_cast<std::size_t>(key)] = [](const shell::AppHandle& app) {
      return app.try_state<T>() != nullptr;
    };
    return *this;
  }

  bool is_managed(const shell::AppHandle& app, ManagedStateKey key) const;

 private:
  using Probe = bool (*)(const shell::AppHandle&);
  std::array<Probe, kManagedStateKeyCount> probes_{};
};

}  // namespace tavio::app
