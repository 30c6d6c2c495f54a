#pragma once
// A shared flag that says "stop". cancel() is idempotent and wakes every task awaiting
// cancelled(); tasks that await after it complete at once. Cancelling a token cancels its
// child tokens (and theirs), never its parent. Copies share the same flag.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "runtime/wait_queue.h"

namespace tavio::runtime {

class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  boost::asio::awaitable<void> cancelled() const;
  // A token cancelled with this one (at once, if this one already is).
  CancellationToken child() const;

  // Where select parks: woken once the token is cancelled.
  detail::WaitTarget readiness() const;

 private:
  struct Node;
  explicit CancellationToken(std::shared_ptr<Node> node);
  std::shared_ptr<Node> node_;
};

}  // namespace tavio::runtime
