#pragma once
// The running engine as its commands and submitters see it: the task queue's sending end and
// the slots shared with the worker (credentials, cancellation, the token notifier, the
// note-defaults cache). Every copy talks to the same engine.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/session_creation_engine/session_task.h"
#include "runtime/async_mutex.h"
#include "runtime/async_rwlock.h"
#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"
#include "runtime/notify.h"

namespace tavio::app::engine {

inline constexpr std::size_t kTaskQueueCapacity = 128;

// Always stored and replaced together. The token is never logged.
struct EngineCredentials {
  std::string token;
  std::string base_url;
};

struct NoteDefaults {
  std::optional<std::string> template_id;
  std::optional<std::string> voice_style;
  std::optional<std::string> brain;
};

// The token slot and the user it belongs to. Switching the user empties the slot and moves the
// generation on, so tasks of the previous user can tell they must not use what comes next.
struct CredentialSlot {
  std::optional<EngineCredentials> credentials;
  std::string user_id;
  std::uint64_t user_generation = 1;
};

using CredentialsCell = runtime::AsyncMutex<CredentialSlot>;
using NoteDefaultsCell = runtime::AsyncRwLock<std::optional<NoteDefaults>>;

struct EngineHandle {
  runtime::mpsc::Sender<SessionTask> tasks;
  std::shared_ptr<CredentialsCell> credentials;
  runtime::CancellationToken cancel;
  std::shared_ptr<runtime::Notify> credentials_changed;
  std::shared_ptr<NoteDefaultsCell> note_defaults;
};

inline constexpr std::string_view kEngineChannelClosed = "Engine channel closed";

// Queues the task for the user the engine runs for now, waiting while the queue is full. Fails
// with "Engine channel closed" once the worker has gone (the task is dropped, its on_complete
// never called).
boost::asio::awaitable<std::expected<void, std::string>> submit_session_task(EngineHandle engine,
                                                                             SessionTask task);

}  // namespace tavio::app::engine
