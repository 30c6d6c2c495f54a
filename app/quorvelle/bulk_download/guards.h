#pragma once
// The four guards that undo what a run changes outside itself: its place in the run slot, the
// transport session (a Wi-Fi link may be up), the device manager's bulk-sync flag and the
// Bluetooth LE link mode. A destructor cannot wait, so each release does its quick part at once
// and spawns one detached task for the rest; nothing waits for those tasks, except the next
// run, which lets them end (at most 10 s) before it arms its own guards.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::app::quorvelle {

inline constexpr std::chrono::seconds kEarlierReleasesWait{10};

class RunGuard {
 public:
  RunGuard(std::shared_ptr<QuorvelleSyncState> state, std::uint64_t run_id, runtime::Runtime& rt)
      : state_(std::move(state)), run_id_(run_id), rt_(&rt) {}
  RunGuard(RunGuard&&) = delete;
  ~RunGuard();

 private:
  std::shared_ptr<QuorvelleSyncState> state_;
  std::uint64_t run_id_;
  runtime::Runtime* rt_;
};

class TransportTeardownGuard {
 public:
  TransportTeardownGuard(std::shared_ptr<LinkTeardown> session,
                         std::shared_ptr<RunReleases> releases, runtime::Runtime& rt)
      : session_(std::move(session)), releases_(std::move(releases)), rt_(&rt) {}
  TransportTeardownGuard(TransportTeardownGuard&&) = delete;
  ~TransportTeardownGuard();

 private:
  std::shared_ptr<LinkTeardown> session_;
  std::shared_ptr<RunReleases> releases_;
  runtime::Runtime* rt_;
};

class BulkSyncFlagGuard {
 public:
  BulkSyncFlagGuard(DeviceManagerAccessor device_manager, std::shared_ptr<RunReleases> releases,
                    runtime::Runtime& rt)
      : device_manager_(std::move(device_manager)), releases_(std::move(releases)), rt_(&rt) {}
  BulkSyncFlagGuard(BulkSyncFlagGuard&&) = delete;
  ~BulkSyncFlagGuard();

 private:
  DeviceManagerAccessor device_manager_;
  std::shared_ptr<RunReleases> releases_;
  runtime::Runtime* rt_;
};

class LinkModeGuard {
 public:
  // Asks for the throughput link mode; active only when the device manager granted it.
  static boost::asio::awaitable<std::unique_ptr<LinkModeGuard>> acquire(
      DeviceManagerAccessor device_manager, std::shared_ptr<RunReleases> releases,
      runtime::Runtime& rt);
  LinkModeGuard(LinkModeGuard&&) = delete;
  ~LinkModeGuard();
  bool active() const { return active_; }

 private:
  LinkModeGuard(DeviceManagerAccessor device_manager, std::shared_ptr<RunReleases> releases,
                runtime::Runtime& rt, bool active)
      : device_manager_(std::move(device_manager)),
        releases_(std::move(releases)),
        rt_(&rt),
        active_(active) {}
  DeviceManagerAccessor device_manager_;
  std::shared_ptr<RunReleases> releases_;
  runtime::Runtime* rt_;
  bool active_;
};

// A run's guards, released in reverse order of arming (link mode, bulk-sync flag, transport,
// run slot) when this is destroyed.
struct RunGuards {
  RunGuard run;
  TransportTeardownGuard transport;
  BulkSyncFlagGuard bulk_sync;
  std::unique_ptr<LinkModeGuard> link_mode;

  RunGuards(const BulkRunContext& context, runtime::Runtime& rt);
  ~RunGuards() { link_mode.reset(); }
};

// Called right after the running flag was set: waits (at most 10 s) for the releases of earlier
// runs, then arms the guards in order. Dropped mid-way, whatever guards exist are released.
boost::asio::awaitable<std::unique_ptr<RunGuards>> arm_run_guards(const BulkRunContext& context);

}  // namespace tavio::app::quorvelle
