#pragma once
// What the worker lends every task: where events go, the engine's HTTP client and the slots it
// shares with the commands. Built once when the worker starts; the slots change under their
// own locks.

#include <chrono>
#include <memory>

#include "app/session_creation_engine/engine_events.h"
#include "app/session_creation_engine/engine_handle.h"
#include "net/http_client.h"
#include "runtime/cancellation_token.h"
#include "runtime/notify.h"

namespace tavio::app::engine {

// How long one wait for a token may last before the task gives up, so that a UI that never
// answers cannot hold the queue for ever.
inline constexpr std::chrono::minutes kTokenWaitLimit{30};

// The engine's HTTP client settings: no client-wide time-out (each call sets its own). The CA
// file named by TAVIO_API_CA_FILE, when set, is trusted instead of the system's store (tests'
// local cloud API).
net::ClientOptions engine_client_options();

struct EngineContext {
  EngineEvents events;
  net::HttpClient client;
  std::shared_ptr<CredentialsCell> credentials;
  runtime::CancellationToken cancel;
  std::shared_ptr<runtime::Notify> credentials_changed;
  std::shared_ptr<NoteDefaultsCell> note_defaults;
  std::chrono::milliseconds token_wait_limit = kTokenWaitLimit;
};

}  // namespace tavio::app::engine
