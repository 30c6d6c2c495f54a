/*
 * Runs the COM worker on a std::thread and ends it within a bounded time. EmisWorker::start wraps
 * the body so that a shared Ended record is marked once it returns or throws. join_for waits on
 * that record, since std::thread has no timed join, then joins or detaches. A release queues
 * Shutdown before it joins, so that the worker has a reason to end.
 */
#include "plugins/integrations/emis/com/client.h"

#include <condition_variable>
#include <mutex>

#include "base/log.h"

namespace tavio::emis {

struct EmisWorker::Ended {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

EmisWorker EmisWorker::start(std::function<void()> body) {
  EmisWorker worker;
  worker.ended_ = std::make_shared<Ended>();
  // The thread shares ownership of Ended, because a detached thread may outlive its EmisWorker.
  worker.thread_ = std::thread([body = std::move(body), ended = worker.ended_] {
    try {
      body();
    } catch (...) {
      // Dropped without a report, like any other way the worker ends.
    }
    std::lock_guard lock(ended->mutex);
    ended->ended = true;
    ended->changed.notify_all();
  });
  return worker;
}

EmisWorker::~EmisWorker() {
  // Destroying a std::thread that is still joinable would terminate the process.
  if (thread_.joinable()) thread_.detach();
}

bool EmisWorker::join_for(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  bool ended = false;
  {
    std::unique_lock lock(ended_->mutex);
    ended = ended_->changed.wait_for(lock, limit, [this] { return ended_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    TAVIO_WARN("emis::com", "COM thread did not end in time; left to end on its own");
    thread_.detach();
  }
  return ended;
}

void release_client_blocking(EmisClient client, std::chrono::milliseconds join_limit) {
  // No room or no worker left: dropped silently, the join still happens.
  (void)client.requests.try_send(EmisRequest{request::Shutdown{}});
  auto worker = std::exchange(client.worker, std::nullopt);
  if (!worker) return;
  TAVIO_DEBUG("emis::com", "Joining COM thread...");
  worker->join_for(join_limit);
}

boost::asio::awaitable<void> release_client(runtime::Runtime& runtime, EmisClient client,
                                            std::chrono::milliseconds join_limit) {
  // EmisClient is move-only; behind a shared pointer the lambda stays copyable and can still move
  // the client out.
  auto release = [client = std::make_shared<EmisClient>(std::move(client)), join_limit] {
    release_client_blocking(std::move(*client), join_limit);
  };
  (void)co_await runtime.spawn_blocking(std::move(release));
}

}  // namespace tavio::emis
