#include "app/quorvelle/bulk_download/guards.h"

#include "app/quorvelle/bulk_download/helpers.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kGuardsTarget = "app::quorvelle::bulk_download::guards";

}  // namespace

RunGuard::~RunGuard() {
  if (!state_) return;
  auto ticket = RunReleases::begin(state_->releases);
  rt_->spawn_detached(
      [](std::shared_ptr<QuorvelleSyncState> state, std::uint64_t run_id,
         [[maybe_unused]] RunReleases::Ticket held) -> boost::asio::awaitable<void> {
        co_await clear_run_slot(*state, run_id);
      }(state_, run_id_, std::move(ticket)),
      "bulk_download run slot release");
}

TransportTeardownGuard::~TransportTeardownGuard() {
  auto ticket = RunReleases::begin(releases_);
  rt_->spawn_detached(
      [](std::shared_ptr<LinkTeardown> session,
         [[maybe_unused]] RunReleases::Ticket held) -> boost::asio::awaitable<void> {
        TAVIO_INFO(kGuardsTarget,
                   "[bulk_download] Auto-teardown: cleaning up transport after batch completion");
        if (session) co_await session->teardown();
      }(session_, std::move(ticket)),
      "bulk_download transport teardown");
}

BulkSyncFlagGuard::~BulkSyncFlagGuard() {
  bulk_run_guard_release(device_manager_, *rt_, releases_);
}

boost::asio::awaitable<std::unique_ptr<LinkModeGuard>> LinkModeGuard::acquire(
    DeviceManagerAccessor device_manager, std::shared_ptr<RunReleases> releases,
    runtime::Runtime& rt) {
  auto manager = device_manager ? device_manager() : nullptr;
  bool active = false;
  if (manager) {
    auto reply = co_await manager->request_link_mode(LinkMode::ThroughputOptimized);
    if (reply) {
      TAVIO_INFO(kGuardsTarget,
                 "[bulk_download] requested LinkMode::ThroughputOptimized for bulk sync");
      active = true;
    } else {
      TAVIO_WARN(kGuardsTarget,
                 "[bulk_download] failed to request ThroughputOptimized (non-fatal): {}",
                 reply.error());
    }
  }
  co_return std::unique_ptr<LinkModeGuard>(
      new LinkModeGuard(std::move(device_manager), std::move(releases), rt, active));
}

LinkModeGuard::~LinkModeGuard() {
  if (!active_) return;
  auto ticket = RunReleases::begin(releases_);
  rt_->spawn_detached(
      [](DeviceManagerAccessor accessor,
         [[maybe_unused]] RunReleases::Ticket held) -> boost::asio::awaitable<void> {
        auto manager = accessor ? accessor() : nullptr;
        if (!manager) co_return;
        auto reply = co_await manager->request_link_mode(LinkMode::Balanced);
        if (reply) {
          TAVIO_INFO(kGuardsTarget, "[bulk_download] restored LinkMode::Balanced after bulk sync");
        } else {
          TAVIO_WARN(kGuardsTarget, "[bulk_download] failed to restore Balanced (non-fatal): {}",
                     reply.error());
        }
      }(device_manager_, std::move(ticket)),
      "bulk_download link mode restore");
}

RunGuards::RunGuards(const BulkRunContext& context, runtime::Runtime& rt)
    : run(context.sync_state, context.run_id, rt),
      transport(context.transport_session,
                context.sync_state ? context.sync_state->releases : nullptr, rt),
      bulk_sync(context.device_manager, context.sync_state ? context.sync_state->releases : nullptr,
                rt) {}

boost::asio::awaitable<std::unique_ptr<RunGuards>> arm_run_guards(const BulkRunContext& context) {
  auto& rt = run_time(context);
  auto releases = context.sync_state ? context.sync_state->releases : nullptr;
  if (releases) {
    const bool idle = co_await releases->wait_idle(kEarlierReleasesWait);
    if (!idle) {
      TAVIO_WARN(kGuardsTarget,
                 "[bulk_download] an earlier run's clean-up is still running after {}s — arming "
                 "this run's guards anyway",
                 kEarlierReleasesWait.count());
    }
  }
  auto guards = std::make_unique<RunGuards>(context, rt);
  guards->link_mode = co_await LinkModeGuard::acquire(context.device_manager, releases, rt);
  co_return guards;
}

}  // namespace tavio::app::quorvelle
