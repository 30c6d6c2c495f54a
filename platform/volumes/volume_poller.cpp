#include "platform/volumes/volume_poller.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::platform::volumes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "platform::volumes";

bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::no_such_device || error.value() == ENOMEDIUM;
}

bool is_permission_denied(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

std::optional<std::int32_t> os_code(const std::error_code& error) {
  if (!error) return std::nullopt;
  return error.value();
}

std::string os_error_text(const std::optional<std::int32_t>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Sends, waiting for room; a receiver that is gone only loses the event. Callers pass a named
// event: g++ 12 destroys temporaries inside a co_await expression twice.
boost::asio::awaitable<void> send(runtime::mpsc::Sender<UsbVolumeEvent>& events,
                                  UsbVolumeEvent event) {
  (void)co_await events.send(std::move(event));
}

boost::asio::awaitable<void> run_volume_poller(runtime::Runtime& rt,
                                               runtime::CancellationToken token,
                                               runtime::mpsc::Sender<UsbVolumeEvent> events,
                                               VolumePollerOptions options) {
  TAVIO_INFO(kTarget, "[Quorvelle USB] volume watcher started (polling the mount table every {}s)",
             std::chrono::duration_cast<std::chrono::seconds>(options.interval).count());
  std::set<fs::path> known_volumes;
  std::set<fs::path> known_denied;
  auto shared_options = std::make_shared<const VolumePollerOptions>(std::move(options));
  for (;;) {
    auto woke = co_await runtime::select_biased(runtime::on(token),
                                                runtime::after(shared_options->interval));
    if (woke.index() == 0) {
      TAVIO_INFO(kTarget, "[Quorvelle USB] volume watcher stopped");
      co_return;
    }
    // Named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto scan_job = [shared_options] { return scan_volumes(*shared_options); };
    auto scanned = co_await rt.spawn_blocking(std::move(scan_job));
    if (!scanned || !*scanned) continue;
    const VolumeScan& scan = **scanned;

    for (const auto& root : scan.volumes) {
      if (known_volumes.contains(root)) continue;
      known_volumes.insert(root);
      known_denied.erase(root);
      TAVIO_INFO(kTarget, "[Quorvelle USB] Quorvelle volume mounted: {}", root.string());
      auto event = UsbVolumeEvent::mounted(root);
      co_await send(events, std::move(event));
    }
    for (const auto& denied : scan.denied) {
      if (known_denied.contains(denied.root)) continue;
      known_denied.insert(denied.root);
      const auto type = drive_type_name(denied.drive_type);
      TAVIO_WARN(kTarget,
                 "[Quorvelle USB] Access denied probing {} (drive_type={}, os_error={}) — bulk "
                 "sync will not trigger; check that the device is in MSC mode and the OS allows "
                 "reading removable storage",
                 denied.root.string(), type, os_error_text(denied.os_error));
      UsbVolumeEvent event{UsbVolumeEvent::Kind::AccessDenied, denied.root, std::string(type),
                           denied.os_error};
      co_await send(events, std::move(event));
    }
    for (auto it = known_volumes.begin(); it != known_volumes.end();) {
      if (scan.volumes.contains(*it)) {
        ++it;
        continue;
      }
      const auto root = *it;
      it = known_volumes.erase(it);
      TAVIO_INFO(kTarget, "[Quorvelle USB] Quorvelle volume unmounted: {}", root.string());
      auto event = UsbVolumeEvent::unmounted(root);
      co_await send(events, std::move(event));
    }
    for (auto it = known_denied.begin(); it != known_denied.end();) {
      const auto still = std::ranges::any_of(
          scan.denied, [&](const DeniedMount& denied) { return denied.root == *it; });
      if (still) {
        ++it;
        continue;
      }
      const auto root = *it;
      it = known_denied.erase(it);
      TAVIO_INFO(kTarget,
                 "[Quorvelle USB] Access-denied drive cleared (removed or now readable): {}",
                 root.string());
      auto event = UsbVolumeEvent::unmounted(root);
      co_await send(events, std::move(event));
    }
  }
}

}  // namespace

std::error_code stat_root(const fs::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return {errno, std::generic_category()};
  return {};
}

std::optional<VolumeScan> scan_volumes(const VolumePollerOptions& options) {
  auto table = options.mount_source();
  if (!table) {
    TAVIO_DEBUG(kTarget, "[Quorvelle USB] mount table unreadable: {}", table.error().message());
    return std::nullopt;
  }
  VolumeScan scan;
  for (const auto& entry : parse_mount_table(*table)) {
    const auto type = options.device_facts(entry);
    const auto root = entry.mount_point.string();
    if (!is_volume_candidate(entry, type, options.removable_media_folders)) {
      TAVIO_TRACE(kTarget,
                  "[Quorvelle USB] Mount {}: drive_type={} is not a USB candidate — skipping", root,
                  drive_type_name(type));
      continue;
    }
    if (const auto error = options.probes.root_status(entry.mount_point)) {
      if (is_not_found(error)) continue;
      if (is_permission_denied(error)) {
        TAVIO_TRACE(kTarget,
                    "[Quorvelle USB] Mount {}: root metadata access denied (drive_type={})", root,
                    drive_type_name(type));
        scan.denied.push_back({entry.mount_point, os_code(error), type});
      } else {
        TAVIO_TRACE(kTarget, "[Quorvelle USB] Mount {}: root metadata error: {}", root,
                    error.message());
      }
      continue;
    }
    const auto probe = options.probes.probe_root(entry.mount_point);
    switch (probe.outcome) {
      case RootProbe::Outcome::Volume:
        scan.volumes.insert(entry.mount_point);
        break;
      case RootProbe::Outcome::NotVolume:
        TAVIO_TRACE(kTarget, "[Quorvelle USB] Mount {}: present but not a Quorvelle volume", root);
        break;
      case RootProbe::Outcome::AccessDenied:
        TAVIO_TRACE(kTarget, "[Quorvelle USB] Mount {}: RECORD/ access denied (drive_type={})",
                    root, drive_type_name(type));
        scan.denied.push_back({entry.mount_point, os_code(probe.error), type});
        break;
      case RootProbe::Outcome::Failed:
        TAVIO_WARN(kTarget, "[Quorvelle USB] Mount {}: RECORD/ probe failed: {}", root,
                   probe.error.message());
        break;
    }
  }
  return scan;
}

VolumePollerHandle& VolumePollerHandle::operator=(VolumePollerHandle&& other) noexcept {
  if (this != &other) {
    stop();
    token_ = std::exchange(other.token_, std::nullopt);
    task_ = std::move(other.task_);
  }
  return *this;
}

void VolumePollerHandle::stop() {
  if (token_) token_->cancel();
  token_.reset();
  task_.abort();
}

VolumePoller start_volume_poller(runtime::Runtime& rt, std::size_t capacity,
                                 VolumePollerOptions options) {
  auto [sender, receiver] = runtime::mpsc::channel<UsbVolumeEvent>(capacity);
  runtime::CancellationToken token;
  auto task = rt.spawn(run_volume_poller(rt, token, std::move(sender), std::move(options)));
  return {std::move(receiver), VolumePollerHandle(token, std::move(task))};
}

VolumePollerOptions machine_volume_options(VolumeProbes probes) {
  VolumePollerOptions options;
  options.probes = std::move(probes);
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind != nullptr && std::string_view(kind) == "sim") {
    const char* file = std::getenv("TAVIO_SIM_MOUNTS");
    options.mount_source =
        file != nullptr && *file != '\0'
            ? file_mount_source(file)
            : MountSource([] { return std::expected<std::string, std::error_code>(""); });
    options.device_facts = simulated_device_facts();
  } else {
    options.mount_source = proc_mount_source();
    options.device_facts = sysfs_device_facts();
  }
  return options;
}

}  // namespace tavio::platform::volumes
