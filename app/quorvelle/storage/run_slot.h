#pragma once
// The bulk download's single run slot and the count of release tasks that finished runs left
// behind. Both live in the store's managed state; the bulk download defines the run handle.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/clock.h"
#include "runtime/notify.h"

namespace tavio::app::quorvelle {

struct BulkRunHandle;

// Idle: no run (none started, or the last run's guard cleared it). Starting: a start has claimed
// the slot and is still in its checks. Running: the handle of a started run with its run id.
struct RunSlot {
  enum class State { idle, starting, running };
  State state = State::idle;
  std::shared_ptr<BulkRunHandle> handle;
  std::uint64_t run_id = 0;
};

// Release tasks of finished runs that are still at work (link mode back to Balanced, bulk-sync
// flag false, Wi-Fi teardown, slot clean-up). A new run waits for them before it arms its own
// guards, so it never receives an earlier run's releases.
class RunReleases {
 public:
  // Held by one release task until it ends.
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(std::shared_ptr<RunReleases> owner) : owner_(std::move(owner)) {}
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();

   private:
    std::shared_ptr<RunReleases> owner_;
  };

  static Ticket begin(const std::shared_ptr<RunReleases>& releases);
  int pending() const;
  // True once none is pending; false when `limit` passed first.
  boost::asio::awaitable<bool> wait_idle(runtime::Duration limit);

 private:
  void end();
  mutable std::mutex mutex_;
  int pending_ = 0;
  runtime::Notify idle_;
};

}  // namespace tavio::app::quorvelle
