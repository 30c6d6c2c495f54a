#pragma once
// Managed state of the device integration: automatic sessions, automatic bulk sync and the
// set-up flag (the Wi-Fi transfer manager is in transfer_wifi/). Start-up registers them in
// their initial (idle) state; the automations that use them are in auto_session/ and
// auto_bulk_sync/.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/notify.h"

namespace tavio::app {

// What the automatic session sends its session request with. Held in memory only; the token
// is never logged.
struct AutoSessionCredentials {
  std::string token;
  std::string base_url;
};

// The automatic session's cells, shared by its recording watcher and the UI's commands. Each is
// locked on its own and never while another is held.
class AutoSessionManager {
 public:
  struct State {
    // A session made for the recorder's current recording and not yet taken by the UI; also
    // the online session handed back by an interrupted stop, the guard the automatic session
    // checks when the recorder's link comes back.
    std::optional<std::string> pending_session;
  };
  runtime::AsyncMutex<State> state;
  runtime::AsyncMutex<std::optional<AutoSessionCredentials>> credentials;
  // Signalled after every provide and clear of the credentials.
  runtime::Notify credentials_changed;
  // Signalled after the watcher stored a new pending session.
  runtime::Notify session_created;
  // The session whose page the UI has open: while there is one, no session is made.
  runtime::AsyncMutex<std::optional<std::string>> current_route_session;
};

// The automatic bulk sync's state; its watch task, reconcile and commands are in
// auto_bulk_sync/. Members are independent locks, taken one at a time (only a reconcile pass
// holds `reconcile_lock` across the others).
class AutoBulkSyncManager {
 public:
  // The signed-in user and the recorder's serial for the runs the sync starts.
  runtime::AsyncMutex<std::optional<std::string>> user_id;
  runtime::AsyncMutex<std::optional<std::string>> device_serial;
  // Wakes the watch task only while it waits; keeps no permit.
  runtime::Notify wake;
  // Only ever tried: a second pass returns at once.
  runtime::AsyncMutex<> reconcile_lock;
  // When the recorder was last seen recording or paused (only its presence matters).
  runtime::AsyncMutex<std::optional<runtime::TimePoint>> last_recording_seen;
};

// True while the UI runs its device set-up flow; the automatic bulk sync starts nothing then.
// Only the UI's command changes it; readers load it without a lock.
struct QuorvelleSetupState {
  std::atomic<bool> active{false};

  // Logs the new value when it differs from the old one.
  void set_active(bool value);
};

}  // namespace tavio::app
