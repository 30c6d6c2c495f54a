#pragma once
// The connected EMIS bridge: the session, the sender of requests to the worker thread, and the
// worker itself. Releasing a client queues Shutdown and joins the worker; the join is bounded,
// and it blocks its thread, so it never runs on an asynchronous worker of the run time.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "plugins/integrations/emis/com/request.h"
#include "runtime/runtime.h"

namespace tavio::emis {

// The worker thread. Whatever it ends with, an escaped exception included, is dropped.
class EmisWorker {
 public:
  static EmisWorker start(std::function<void()> body);
  EmisWorker(EmisWorker&&) noexcept = default;
  EmisWorker& operator=(EmisWorker&&) noexcept = default;
  // A worker never joined is left to end on its own.
  ~EmisWorker();

  // Waits at most `limit` for the thread to end and joins it; a thread still running then is
  // left to end on its own. True when it had ended.
  bool join_for(std::chrono::milliseconds limit);

 private:
  struct Ended;
  EmisWorker() = default;
  std::thread thread_;
  std::shared_ptr<Ended> ended_;
};

struct EmisClient {
  EmisSession session;
  RequestSender requests;
  std::optional<EmisWorker> worker;
};

// The shutdown of a released client, on the calling thread: queues Shutdown if there is room,
// then joins the worker (logging "Joining COM thread..."), at most `join_limit`. Then lets go
// of the sender and the session.
void release_client_blocking(EmisClient client, std::chrono::milliseconds join_limit);

// The same on the run time's blocking pool, awaited.
boost::asio::awaitable<void> release_client(runtime::Runtime& runtime, EmisClient client,
                                            std::chrono::milliseconds join_limit);

}  // namespace tavio::emis
