#include "app/ipc/managed_state_directory.h"

namespace tavio::app {

std::string_view managed_state_name(ManagedStateKey key) {
  switch (key) {
    case ManagedStateKey::recording_state: return "RecordingState";
    case ManagedStateKey::quorvelle_online_session: return "QuorvelleOnlineSession";
    case ManagedStateKey::session_engine_state: return "SessionEngineState";
    case ManagedStateKey::quorvelle_sync_state: return "QuorvelleSyncState";
    case ManagedStateKey::auto_session_manager: return "AutoSessionManager";
    case ManagedStateKey::wifi_transfer_manager: return "WifiTransferManager";
    case ManagedStateKey::widget_hit_rect_state: return "WidgetHitRectState";
    case ManagedStateKey::last_transcript_state: return "LastTranscriptState";
  }
  return "unknown state";
}

bool ManagedStateDirectory::is_managed(const shell::AppHandle& app, ManagedStateKey key) const {
  auto index = static_cast<std::size_t>(key);
  if (index >= probes_.size() || probes_[index] == nullptr) return false;
  return probes_[index](app);
}

}  // namespace tavio::app
