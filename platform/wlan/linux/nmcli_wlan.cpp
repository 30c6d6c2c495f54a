/*
 * Manages Wi-Fi connections by running nmcli as a child process and reading what it prints. Each
 * operation builds an argument list and hands it to run(), which starts the program, waits within
 * the limit and turns a failed start, a timeout or a bad exit into a WlanFailure. A hotspot is
 * added, brought up, brought down and deleted by the UUID that add_hotspot_profile() returns; the
 * caller keeps it, as the object holds only its options. The limit applies to each run, so an
 * operation that needs several runs can take several times as long.
 */
#include "platform/wlan/linux/nmcli_wlan.h"

#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "platform/wlan/linux/nmcli_output.h"
#include "platform/wlan/linux/secret_file.h"
#include "runtime/child_process.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::platform::wlan {
namespace {

using runtime::ChildProcess;
using runtime::ProcessCommand;
using runtime::ProcessResult;

// The colon belongs to it: a passwd-file holds one "setting:value" pair a line.
constexpr std::string_view kPassphraseSetting = "802-11-wireless-security.psk:";

// Kills the program (and its group) unless the run was seen to its end: a caller that gives up
// on the run, or a time limit, leaves nothing running.
class KillUnlessFinished {
 public:
  explicit KillUnlessFinished(runtime::KillSwitch kill) : kill_(std::move(kill)) {}
  ~KillUnlessFinished() {
    if (armed_) kill_.kill();
  }
  // A copy would have its own armed flag and kill a run that the first guard had already seen end.
  KillUnlessFinished(const KillUnlessFinished&) = delete;
  KillUnlessFinished& operator=(const KillUnlessFinished&) = delete;
  // To be called once the exit has been seen, so that no kill goes out to a program that is
  // already gone.
  void finished() { armed_ = false; }

 private:
  runtime::KillSwitch kill_;
  bool armed_ = true;
};

// The system's text for the error number is preferred, such as "No such file or directory" for
// ENOENT. The error's own message serves when there is no number.
WlanFailure cannot_start(const runtime::ProcessError& error) {
  return {
      WlanFailure::Kind::cannot_start,
      error.error_number != 0 ? std::generic_category().message(error.error_number) : error.message,
      {}};
}

WlanFailure timed_out() { return {WlanFailure::Kind::timed_out, "timed out", {}}; }

}  // namespace

NmcliWlan::NmcliWlan(NmcliOptions options) : options_(std::move(options)) {
  // Filled in once here, so that bring_up() can use the option as it stands.
  if (options_.secrets_parent.empty()) options_.secrets_parent = SecretFile::default_parent();
}

AsyncWlanResult<std::string> NmcliWlan::run(std::vector<std::string> args,
                                            runtime::Duration limit) {
  ProcessCommand command;
  command.program = options_.program;
  command.args = std::move(args);
  // A kill can then reach whatever nmcli started, without touching the group of this process.
  command.group = ProcessCommand::Group::own_group;
  command.search_path = options_.search_path;
  auto started = ChildProcess::start(command);
  if (!started) co_return std::unexpected(cannot_start(started.error()));
  // Shared because the waiting job can outlive this coroutine: after a timeout the caller goes on
  // while the job still waits for the child.
  auto child = std::make_shared<ChildProcess>(std::move(*started));
  // From here until finished(), each early return kills the group, and so does destroying the
  // coroutine while it is suspended.
  KillUnlessFinished guard(child->kill_switch());

  std::optional<ProcessResult> result;
  // wait() blocks. Under a runtime it goes to a thread meant for blocking work; without one it
  // blocks right here, with the limit passed to it directly.
  if (runtime::Runtime* rt = runtime::Runtime::current()) {
    // The job owns the child, so a killed program is still reaped after the caller has moved on.
    auto job = [child] { return child->wait(); };
    auto waiting = rt->spawn_blocking(std::move(job));
    auto outcome = co_await runtime::timeout(limit, std::move(waiting));
    // The outer result tells whether the limit passed, the inner one whether the job itself
    // failed. Returning drops the guard, and its kill is what lets the job's wait() come to an
    // end.
    if (!outcome) co_return std::unexpected(timed_out());
    if (!*outcome)
      co_return std::unexpected(
          WlanFailure{WlanFailure::Kind::cannot_start, outcome->error().to_string(), {}});
    result = std::move(**outcome);
  } else {
    result = child->wait(limit);
    if (result->timed_out) co_return std::unexpected(timed_out());
  }
  // Stands before the status check, because a program that failed has ended too and needs no kill.
  guard.finished();
  if (!result->exited_zero()) {
    co_return std::unexpected(WlanFailure{
        WlanFailure::Kind::exit_status, exit_status_text(result->exit_code, result->signal),
        std::string(utf8::trim(utf8_lossy(result->stderr_text)))});
  }
  co_return std::move(result->stdout_text);
}

AsyncWlanResult<std::optional<WlanConnection>> NmcliWlan::active_wifi_connection(
    runtime::Duration limit) {
  // Argument lists are named before the co_await: g++ 12 destroys temporaries made inside one
  // twice.
  std::vector<std::string> list_args{"--terse",          "--escape",   "yes",  "--fields",
                                     "UUID,TYPE,DEVICE", "connection", "show", "--active"};
  auto listing = co_await run(std::move(list_args), limit);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  // Several Wi-Fi interfaces may be up: the first one on a named network counts.
  for (auto& uuid : nmcli::wifi_connection_uuids(*listing)) {
    std::vector<std::string> ssid_args{
        "--terse", "--escape", "yes", "--get-values", "802-11-wireless.ssid", "connection",
        "show",    "uuid",     uuid};
    auto ssid = co_await run(std::move(ssid_args), limit);
    if (!ssid) co_return std::unexpected(std::move(ssid.error()));
    std::string name = nmcli::single_value(*ssid);
    // A connection with an empty name is passed over and the next one asked, at the cost of one
    // more run.
    if (!name.empty()) co_return WlanConnection{std::move(uuid), std::move(name)};
  }
  // No active Wi-Fi is a success with an empty optional, which callers can tell from a run that
  // failed.
  co_return std::optional<WlanConnection>();
}

AsyncWlanResult<std::string> NmcliWlan::add_hotspot_profile(std::string name, std::string ssid,
                                                            runtime::Duration limit) {
  // In memory only, never autoconnecting, and flagged so that no secret is ever saved with it.
  std::vector<std::string> args{"--terse",
                                "connection",
                                "add",
                                "save",
                                "no",
                                "type",
                                "wifi",
                                "con-name",
                                std::move(name),
                                "ssid",
                                std::move(ssid),
                                "connection.autoconnect",
                                "no",
                                "wifi-sec.key-mgmt",
                                "wpa-psk",
                                "wifi-sec.psk-flags",
                                "2"};
  auto added = co_await run(std::move(args), limit);
  if (!added) co_return std::unexpected(std::move(added.error()));
  auto uuid = nmcli::added_connection_uuid(*added);
  // The later calls find the profile by its UUID, so an answer without one is a failure even
  // though nmcli exited with 0.
  if (!uuid) {
    co_return std::unexpected(
        WlanFailure{WlanFailure::Kind::bad_answer, "nmcli named no UUID for the new profile", {}});
  }
  co_return std::move(*uuid);
}

AsyncWlanResult<void> NmcliWlan::bring_up(std::string uuid, std::optional<std::string> passphrase,
                                          runtime::Duration limit) {
  std::vector<std::string> args{"--terse", "connection", "up", "uuid", uuid};
  // Declared outside the block below so that the file still exists while nmcli runs. Inside it,
  // the file would be gone before it could be read.
  std::optional<SecretFile> secret;
  // The search below gives its length, 3, because a view made from the bare literal would stop at
  // the NUL and never look for one.
  if (passphrase) {
    // One setting a line: a line break would let the pass phrase name other settings.
    if (passphrase->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      co_return std::unexpected(WlanFailure{
          WlanFailure::Kind::cannot_start, "the pass phrase holds a line break or NUL", {}});
    }
    std::string contents = std::string(kPassphraseSetting) + *passphrase + "\n";
    auto made = SecretFile::create(options_.secrets_parent, contents);
    if (!made)
      co_return std::unexpected(
          WlanFailure{WlanFailure::Kind::cannot_start, std::move(made.error()), {}});
    secret.emplace(std::move(*made));
    args.push_back("passwd-file");
    // Other processes can read a command line, so it carries the file's path and not its content.
    args.push_back(secret->path().string());
  }
  auto up = co_await run(std::move(args), limit);
  // `secret` goes with this frame: removed once the run has ended, was stopped or was given up.
  if (!up) co_return std::unexpected(std::move(up.error()));
  co_return WlanResult<void>();
}

AsyncWlanResult<void> NmcliWlan::bring_down(std::string uuid, runtime::Duration limit) {
  std::vector<std::string> args{"--terse", "connection", "down", "uuid", std::move(uuid)};
  auto down = co_await run(std::move(args), limit);
  if (!down) co_return std::unexpected(std::move(down.error()));
  co_return WlanResult<void>();
}

// Removes the profile itself, where bring_down() only ends its activation.
AsyncWlanResult<void> NmcliWlan::delete_profile(std::string uuid, runtime::Duration limit) {
  std::vector<std::string> args{"--terse", "connection", "delete", "uuid", std::move(uuid)};
  auto deleted = co_await run(std::move(args), limit);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  co_return WlanResult<void>();
}

}  // namespace tavio::platform::wlan
