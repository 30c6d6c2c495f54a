#pragma once
// Internal: turns an Asio completion handler into a Callback that a transfer's engine calls.
// Calling it posts the handler to its own executor (which keeps counting the work until then)
// and detaches the handler's cancellation slot there, on the handler's own thread.
// While the operation is pending:
//  - when it was started on a run-time thread, the run time is kept busy, so that virtual time
//    does not jump past a reply that is still on its way over a real socket;
//  - when the handler's execution context shuts down first (a run time or io_context destroyed
//    with the request still out), the handler is destroyed there and then, as Asio does with
//    its own pending operations, and a later completion does nothing.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "net/callback.h"
#include "runtime/runtime.h"

namespace tavio::net::detail {

class PendingCompletion {
 public:
  virtual ~PendingCompletion() = default;
  virtual void abandon() = 0;
};

// One per execution context: the completions still out, abandoned when the context shuts down.
class PendingCompletions : public boost::asio::execution_context::service {
 public:
  using key_type = PendingCompletions;
  inline static boost::asio::execution_context::id id;

  explicit PendingCompletions(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  // False when the context has already shut down.
  bool add(const std::shared_ptr<PendingCompletion>& completion);
  void remove(PendingCompletion* completion);

 private:
  void shutdown() override;

  std::mutex mu_;
  bool shut_down_ = false;
  std::unordered_map<PendingCompletion*, std::weak_ptr<PendingCompletion>> pending_;
};

template <typename T, typename Handler>
class AsioCompletion final : public PendingCompletion,
                             public std::enable_shared_from_this<AsioCompletion<T, Handler>> {
 public:
  using WorkExecutor =
      decltype(boost::asio::prefer(boost::asio::get_associated_executor(std::declval<Handler&>()),
                                   boost::asio::execution::outstanding_work.tracked));

  explicit AsioCompletion(Handler handler)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {
    if (auto* rt = runtime::Runtime::current()) busy_ = rt->hold_busy();
  }

  void start() {
    auto& context = boost::asio::query(*work_, boost::asio::execution::context);
    service_ = &boost::asio::use_service<PendingCompletions>(context);
    if (!service_->add(this->shared_from_this())) {
      service_ = nullptr;
      abandon();
    }
  }

  void complete(T value) {
    // Held throughout: a shutting-down context abandons pending completions under this lock
    // before it goes away, so nothing here can touch a context (or its service) that is gone.
    // (Shutdown never holds the service's lock while taking this one.)
    std::lock_guard lock(mu_);
    if (!handler_) return;
    boost::asio::post(*work_, [handler = std::move(*handler_), value = std::move(value)]() mutable {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(std::move(value));
    });
    handler_.reset();
    work_.reset();
    // After the post: the run time must see the posted work before it may move time on.
    busy_.release();
    if (auto* service = std::exchange(service_, nullptr)) service->remove(this);
  }

  void abandon() override {
    std::optional<Handler> dropped;
    {
      std::lock_guard lock(mu_);
      if (!handler_) return;
      dropped.emplace(std::move(*handler_));
      handler_.reset();
      work_.reset();
      busy_.release();
      service_ = nullptr;
    }
    // Destroyed outside the lock: the coroutine frames it owns may release a client, whose
    // engine may be waiting for this very lock.
    dropped.reset();
  }

 private:
  std::mutex mu_;
  std::optional<WorkExecutor> work_;
  std::optional<Handler> handler_;
  runtime::BusyToken busy_;
  PendingCompletions* service_ = nullptr;
};

template <typename T, typename Handler>
Callback<T> make_completion(Handler handler) {
  auto completion = std::make_shared<AsioCompletion<T, Handler>>(std::move(handler));
  completion->start();
  return [completion](T value) mutable { completion->complete(std::move(value)); };
}

}  // namespace tavio::net::detail
