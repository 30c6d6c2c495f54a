#include "platform/atspi/atspi_worker.h"

#include <atspi/atspi.h>
#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>

namespace tavio::platform::atspi {

namespace {

// libatspi's connection is one per process; this says which worker holds it.
std::atomic<bool> connection_taken{false};

AtspiError stopped_error() {
  return {AtspiError::Kind::Stopped, "The accessibility worker has shut down"};
}

}  // namespace

struct AtspiWorker::State {
  Options options;
  std::mutex mutex;
  std::deque<Job> queue;
  bool started = false;
  bool stopping = false;
  std::thread thread;
  GMainContext* context = nullptr;  // created before the thread, owned by the state
  GMainLoop* loop = nullptr;

  // Worker-thread only.
  bool holds_connection = false;
  bool draining = false;  // a job that spins the loop must not start the next job inside it

  ~State() {
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  std::optional<AtspiError> connect() {
    if (holds_connection) return std::nullopt;
    bool expected = false;
    if (!connection_taken.compare_exchange_strong(expected, true)) {
      return AtspiError{AtspiError::Kind::Unavailable,
                        "Another accessibility worker holds the connection"};
    }
    // 1: an earlier worker connected; libatspi stays connected for the rest of the process,
    // since starting it again after atspi_exit() leaves its tables broken.
    const int status = atspi_init();
    if (status != 0 && status != 1) {
      // A start without a bus still marks libatspi started (and has seen no application, so
      // undoing it is safe); the next job tries again.
      atspi_exit();
      connection_taken = false;
      return AtspiError{AtspiError::Kind::Unavailable, "No accessibility bus to connect to"};
    }
    // libatspi attaches its connection to the default context, which the GTK thread runs; move
    // it to this thread's context so nothing of it is ever dispatched elsewhere.
    atspi_set_main_context(context);
    const gint timeout = static_cast<gint>(options.call_timeout.count());
    atspi_set_timeout(timeout, timeout);
    holds_connection = true;
    return std::nullopt;
  }

  // The connection stays open (see connect) but no longer belongs to this worker.
  void disconnect() {
    if (!holds_connection) return;
    holds_connection = false;
    connection_taken = false;
  }

  void drain() {
    if (draining) return;
    draining = true;
    while (true) {
      Job job;
      {
        std::lock_guard lock(mutex);
        if (queue.empty() || stopping) {
          draining = false;
          return;
        }
        job = std::move(queue.front());
        queue.pop_front();
      }
      const std::optional<AtspiError> failure = connect();
      job(failure ? &*failure : nullptr);
    }
  }

  void main() {
    pthread_setname_np(pthread_self(), "atspi");
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    disconnect();
    g_main_context_pop_thread_default(context);
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex);
      left.swap(queue);
    }
    const AtspiError error = stopped_error();
    for (Job& job : left) job(&error);
  }
};

AtspiWorker::AtspiWorker() : AtspiWorker(Options{}) {}

AtspiWorker::AtspiWorker(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
}

AtspiWorker::~AtspiWorker() { shutdown(); }

std::chrono::milliseconds AtspiWorker::call_timeout() const { return state_->options.call_timeout; }

void AtspiWorker::restore_call_timeout() {
  // Only a job changes it, and only for itself: a job runs with its connection made.
  if (!state_->holds_connection) return;
  const gint ms = static_cast<gint>(std::max<std::int64_t>(1, state_->options.call_timeout.count()));
  atspi_set_timeout(ms, ms);
}

void AtspiWorker::post(Job job) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (!s.stopping) {
      s.queue.push_back(std::move(job));
      if (!s.started) {
        s.started = true;
        s.context = g_main_context_new();
        s.loop = g_main_loop_new(s.context, FALSE);
        s.thread = std::thread([&s] { s.main(); });
      }
      GSource* source = g_idle_source_new();
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            static_cast<State*>(data)->drain();
            return G_SOURCE_REMOVE;
          },
          &s, nullptr);
      g_source_attach(source, s.context);
      g_source_unref(source);
      return;
    }
  }
  const AtspiError error = stopped_error();
  job(&error);
}

void AtspiWorker::shutdown() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return;
    s.stopping = true;
    if (!s.started) return;
    // Quit from inside the loop, so a quit that comes before the loop runs is not lost.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        s.loop, nullptr);
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_attach(source, s.context);
    g_source_unref(source);
  }
  if (s.thread.joinable()) s.thread.join();
}

}  // namespace tavio::platform::atspi
