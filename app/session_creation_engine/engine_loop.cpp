#include "app/session_creation_engine/engine_loop.h"

#include <optional>
#include <utility>
#include <variant>

#include "app/session_creation_engine/token_gate.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"
#include "runtime/select.h"

namespace tavio::app::engine {

namespace {

constexpr std::string_view kEngineLoopTarget = "session_engine";

struct LoopParts {
  EngineSettings settings;
  runtime::mpsc::Receiver<SessionTask> tasks;
  std::shared_ptr<CredentialsCell> credentials;
  runtime::CancellationToken cancel;
  std::shared_ptr<runtime::Notify> credentials_changed;
  std::shared_ptr<NoteDefaultsCell> note_defaults;
};

boost::asio::awaitable<void> call_completion(CompletionCallback callback, TaskOutcome outcome) {
  auto completing = callback(std::move(outcome));
  co_await std::move(completing);
}

boost::asio::awaitable<std::uint64_t> current_user_generation(const EngineContext& context) {
  auto slot = co_await context.credentials->lock();
  co_return slot->user_generation;
}

boost::asio::awaitable<TaskOutcome> run_task(const EngineContext& context,
                                             const TaskProcessor& processor, SessionTask& task,
                                             std::uint32_t processed, std::uint32_t received) {
  const std::uint64_t generation = co_await current_user_generation(context);
  if (task.user_generation != generation) {
    // Queued before the engine was switched to another user: it must not use that user's token.
    co_return TaskOutcome::failed(task.task_id, user_changed_text());
  }
  auto processing = processor(context, task, processed, received);
  co_return co_await std::move(processing);
}

boost::asio::awaitable<void> run_engine_loop(LoopParts parts) {
  auto client = net::HttpClient::create(parts.settings.client_options);
  if (!client) {
    TAVIO_ERROR(kEngineLoopTarget,
                "[session_engine] Could not build the HTTP client, engine not started: {}",
                client.error().message());
    co_return;
  }
  const EngineContext context{EngineEvents(std::move(parts.settings.events)),
                              std::move(*client),
                              parts.credentials,
                              parts.cancel,
                              parts.credentials_changed,
                              parts.note_defaults,
                              parts.settings.token_wait_limit};
  const TaskProcessor processor = std::move(parts.settings.processor);
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t received = 0;
  // A task taken while checking whether the queue had drained; it is the next one to run.
  std::optional<SessionTask> next;
  TAVIO_INFO(kEngineLoopTarget, "[session_engine] Engine started, waiting for tasks");
  for (;;) {
    if (!next) {
      auto waiting = runtime::select(runtime::on(parts.tasks), runtime::on(parts.cancel));
      auto woken = co_await std::move(waiting);
      if (woken.index() == 1) {
        TAVIO_INFO(kEngineLoopTarget, "[session_engine] Engine cancelled");
        co_return;
      }
      auto taken = std::get<0>(std::move(woken));
      if (!taken) {
        TAVIO_INFO(kEngineLoopTarget, "[session_engine] Task channel closed, engine shutting down");
        co_return;
      }
      next.emplace(std::move(*taken));
    }
    SessionTask task = std::move(*next);
    next.reset();
    ++received;
    auto running = run_task(context, processor, task, succeeded + failed, received);
    auto outcome = co_await std::move(running);
    if (outcome.success) {
      ++succeeded;
      TAVIO_INFO(kEngineLoopTarget, "[session_engine] Task {} succeeded (session {})",
                 redacted_file_name(outcome.task_id), outcome.session_id.value_or(""));
    } else {
      ++failed;
      TAVIO_WARN(kEngineLoopTarget, "[session_engine] Task {} failed: {}",
                 redacted_file_name(outcome.task_id), outcome.error);
    }
    if (task.on_complete) {
      runtime::Runtime::current()->spawn_detached(
          call_completion(std::move(task.on_complete), std::move(outcome)),
          "session_engine on_complete");
    }
    auto waiting = parts.tasks.try_recv();
    if (waiting) {
      next.emplace(std::move(*waiting));
      continue;
    }
    TAVIO_INFO(
        kEngineLoopTarget,
        "[session_engine] Queue drained \u2014 emitting all_complete (succeeded={}, failed={})",
        succeeded, failed);
    context.events.all_complete(AllCompleteEvent{succeeded + failed, succeeded, failed});
    succeeded = failed = received = 0;
  }
}

}  // namespace

EngineHandle spawn_session_engine(runtime::Runtime& runtime, EngineSettings settings) {
  auto [sender, receiver] = runtime::mpsc::channel<SessionTask>(kTaskQueueCapacity);
  auto credentials = std::make_shared<CredentialsCell>();
  credentials->try_lock().value()->user_id = settings.user_id;
  EngineHandle handle{std::move(sender), std::move(credentials), runtime::CancellationToken(),
                      std::make_shared<runtime::Notify>(), std::make_shared<NoteDefaultsCell>()};
  LoopParts parts{std::move(settings), std::move(receiver),        handle.credentials,
                  handle.cancel,       handle.credentials_changed, handle.note_defaults};
  runtime.spawn_detached(run_engine_loop(std::move(parts)), "session_engine");
  return handle;
}

}  // namespace tavio::app::engine
