/*
 * Implements the token as a handle to a shared node that holds the flag, the queue of waiters and
 * the links to child nodes. The node's mutex covers both cancelling and adding a child, so a child
 * made during a cancel is either found by it or starts out cancelled.
 */
#include "runtime/cancellation_token.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace tavio::runtime {

struct CancellationToken::Node {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  detail::WaitQueue waiters;  // readiness
  // Weak: a child nobody holds any more needs no cancelling.
  std::vector<std::weak_ptr<Node>> children;

  static bool ready(void* arg) {
    return static_cast<Node*>(arg)->cancelled.load(std::memory_order_relaxed);
  }
};

CancellationToken::CancellationToken() : node_(std::make_shared<Node>()) {}
CancellationToken::CancellationToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}

void CancellationToken::cancel() const {
  // Iterative, so a deep chain of children cannot exhaust the stack.
  std::vector<std::shared_ptr<Node>> pending{node_};
  while (!pending.empty()) {
    auto node = std::move(pending.back());
    pending.pop_back();
    std::vector<std::weak_ptr<Node>> children;
    {
      std::lock_guard lock(node->mutex);
      // A node that was already cancelled has woken its waiters and given up its children, so a
      // repeated cancel stops here.
      if (node->cancelled.exchange(true)) continue;
      node->waiters.wake_all();
      // The children are taken out under the lock and visited after its release, so two node locks
      // are never held at once.
      children.swap(node->children);
    }
    for (auto& weak : children) {
      if (auto child = weak.lock()) pending.push_back(std::move(child));
    }
  }
}

bool CancellationToken::is_cancelled() const { return node_->cancelled.load(); }

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  if (is_cancelled()) co_return;
  auto target = readiness();
  co_await detail::wait(target, [] {});
}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<Node>();
  std::lock_guard lock(node_->mutex);
  if (node_->cancelled.load()) {
    child->cancelled.store(true);
  } else {
    // Clearing dead links on each call keeps a long-lived parent's list from growing with every
    // short-lived child.
    std::erase_if(node_->children, [](const auto& weak) { return weak.expired(); });
    node_->children.push_back(child);
  }
  return CancellationToken(std::move(child));
}

detail::WaitTarget CancellationToken::readiness() const {
  // This pointer refers to the mutex but shares ownership of the whole node, so the queue and the
  // flag outlive the tokens while a wait holds the target.
  return detail::WaitTarget{.mutex = std::shared_ptr<std::mutex>(node_, &node_->mutex),
                            .queue = &node_->waiters,
                            .ready = &Node::ready,
                            .ready_arg = node_.get()};
}

}  // namespace tavio::runtime
