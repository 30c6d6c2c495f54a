/*
 * Finds a patient file on the command line or takes its path from a call, registers it with the
 * watcher, reads it and delivers the patient. The command-line path registers synchronously and
 * leaves the rest to a detached task, which reports only through logs and breadcrumbs. The command
 * does the same steps inside the call and answers with the patient or an error. On both paths
 * registration comes before the read, and a failed read takes it back.
 */
#include "plugins/integrations/gdt/commands/launch/launch_handling.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/gdt/api/launch_reading.h"
#include "plugins/integrations/gdt/api/watcher/gdt_watcher.h"
#include "plugins/integrations/gdt/api/watcher/patient_delivery.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/lib/watcher_state.h"
#include "plugins/integrations/gdt/models/patient_data_json.h"
#include "runtime/runtime.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kLaunchHandlingTarget = "gdt::launch";
constexpr std::string_view kLaunchHandlingCategory = "gdt.launch";
// Compared as whole arguments and with case, so `--GDT` or `--gdt=file` is no switch.
constexpr std::array<std::string_view, 3> kSwitches = {"--gdt", "/gdt", "-gdt"};

bool ends_with_gdt(std::string_view arg) {
  // Without this guard the subtraction below would wrap around for short arguments and `substr`
  // would throw.
  if (arg.size() < 4) return false;
  std::string tail(arg.substr(arg.size() - 4));
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
  // which bytes of non-ASCII names can be where char is signed. `PATIENT.GDT` yields the tail
  // `.gdt` and matches.
  std::ranges::transform(tail, tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".gdt";
}

// Registered before the read, so that a watcher poll during the read skips the file.
void register_launch_file(const shell::AppHandle& app, const std::string& path) {
  auto state = app.try_state<GdtWatcherState>();
  // Without watcher state there is nothing to register with, and the launch goes on.
  if (!state) return;
  register_cli_processed_file_blocking(*state, path);
}

// The awaiting counterpart of the function above, for callers that are coroutines themselves. It
// keeps references to its arguments, so it must be awaited while they are alive.
boost::asio::awaitable<void> register_launch_file_async(const shell::AppHandle& app,
                                                        const std::string& path) {
  auto state = app.try_state<GdtWatcherState>();
  if (!state) co_return;
  co_await register_cli_processed_file(std::move(state), std::filesystem::path(path));
}

// A launch file whose read failed must not stay hidden from the watcher: its patient would
// never arrive, even once the file can be read.
boost::asio::awaitable<void> unregister_launch_file(const shell::AppHandle& app,
                                                    const std::string& path) {
  auto state = app.try_state<GdtWatcherState>();
  if (!state) co_return;
  co_await unregister_cli_processed_file(std::move(state), std::filesystem::path(path));
}

// Drops the delivery result, since the detached task has nobody to return it to and
// `process_launch_file` has already logged it. The parameters are taken by value because the task
// outlives the function that spawns it.
boost::asio::awaitable<void> run_launch_file(shell::AppHandle app, std::string path) {
  (void)co_await process_launch_file(std::move(app), std::move(path));
}

}  // namespace

// Scans from left to right and stops at the first match of either kind. With `a.gdt --gdt b.txt`
// the existing `a.gdt` wins, although a switch follows.
std::optional<std::string> find_launch_file(FileSystem& fs, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::ranges::find(kSwitches, arg) != kSwitches.end()) {
      // A switch at the very end stops the search with no file, and the check also keeps `i + 1`
      // below within range.
      if (i + 1 == args.size()) {
        TAVIO_WARN(kLaunchHandlingTarget, "GDT flag found but no file path provided");
        return std::nullopt;
      }
      // The name a practice system gives may be the patient's: the full path stays at debug.
      TAVIO_INFO(kLaunchHandlingTarget, "GDT launch detected with file: {}", redact_path(args[i + 1]));
      TAVIO_DEBUG(kLaunchHandlingTarget, "GDT launch file: {}", args[i + 1]);
      // Taken as it stands, without a look at the disk: `--gdt --debug` yields `--debug`. A wrong
      // path shows up only when the file is read.
      return args[i + 1];
    }
    // The name is tested first, so the disk is asked only about arguments ending in `.gdt`. One
    // that does not exist is passed over and the search goes on.
    if (ends_with_gdt(arg) && fs.metadata(arg)) {
      TAVIO_INFO(kLaunchHandlingTarget, "GDT file argument detected: {}", redact_path(arg));
      TAVIO_DEBUG(kLaunchHandlingTarget, "GDT launch file: {}", arg);
      return arg;
    }
  }
  return std::nullopt;
}

bool handle_gdt_launch_args(const shell::AppHandle& app, const std::vector<std::string>& args) {
  auto fs = app.try_state<FileSystem>();
  if (!fs) return false;
  auto path = find_launch_file(*fs, args);
  if (!path) return false;
  // Done in the caller's thread before the task is spawned, so the task cannot start reading an
  // unregistered file.
  register_launch_file(app, *path);
  app.runtime().spawn_detached(run_launch_file(app, *path), "gdt-launch");
  // Says that a file was found and its task started, not that the patient arrived.
  return true;
}

boost::asio::awaitable<bool> process_launch_file(shell::AppHandle app, std::string path) {
  auto fs = app.try_state<FileSystem>();
  auto delivery = app.try_state<PatientDelivery>();
  auto patient = co_await read_patient_from_gdt_file(*fs, path);
  if (!patient) {
    const std::string text = patient.error().display();
    TAVIO_ERROR(kLaunchHandlingTarget, "Failed to process GDT file '{}': {}", redact_path(path), text);
    add_breadcrumb(kLaunchHandlingCategory, log::Level::error, "Failed to process GDT file: " + text);
    co_await unregister_launch_file(app, path);
    co_return false;
  }
  TAVIO_INFO(kLaunchHandlingTarget, "GDT patient parsed successfully");
  // Names and id appear at debug level only; the info line above carries none of them.
  TAVIO_DEBUG(kLaunchHandlingTarget, "Patient details: {} {} (ID: {})", patient->firstName, patient->lastName,
              patient->patientId);
  add_breadcrumb(kLaunchHandlingCategory, log::Level::info, "Patient received from PVS");
  auto delivered = co_await delivery->deliver(*patient);
  if (!delivered) {
    TAVIO_ERROR(kLaunchHandlingTarget, "Failed to emit GDT patient event: {}", delivered.error());
    co_return false;
  }
  TAVIO_INFO(kLaunchHandlingTarget, "GDT patient event emitted successfully");
  co_return true;
}

// Follows the steps of `process_launch_file` but answers the call at each exit. It does not look
// at the configuration, so it also works while the integration is disabled.
boost::asio::awaitable<void> handle_gdt_launch(shell::Call call) {
  integrations::CallArgs args(call);
  auto path = args.text("filePath");
  if (!path) {
    call.reject(std::move(path).error());
    co_return;
  }
  TAVIO_INFO(kLaunchHandlingTarget, "Manual GDT launch requested for: {}", redact_path(*path));
  co_await register_launch_file_async(call.app, *path);
  auto fs = call.app.try_state<FileSystem>();
  auto delivery = call.app.try_state<PatientDelivery>();
  auto patient = co_await read_patient_from_gdt_file(*fs, *path);
  if (!patient) {
    // Awaited before the rejection, so the file is back with the watcher by the time the caller
    // learns of the failure.
    co_await unregister_launch_file(call.app, *path);
    call.reject_ordered(patient.error().serialize());
    co_return;
  }
  add_breadcrumb(kLaunchHandlingCategory, log::Level::info, "Manual launch - patient received");
  auto delivered = co_await delivery->deliver(*patient);
  if (!delivered) {
    TAVIO_ERROR(kLaunchHandlingTarget, "Failed to emit GDT patient event: {}", delivered.error());
    // Delivery reports its failure as plain text, so it is wrapped as an internal error to give
    // the web UI the same shape as a failed read.
    call.reject_ordered(
        GdtError(GdtError::Internal{"Failed to emit patient event: " + delivered.error()}).serialize());
    co_return;
  }
  TAVIO_INFO(kLaunchHandlingTarget, "GDT patient event emitted for manual launch");
  call.resolve_ordered(to_json(*patient));
}

}  // namespace tavio::gdt
