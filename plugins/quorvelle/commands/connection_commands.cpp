/*
 * Runs the commands that deal with the recorder's connection: a body gets the manager handle,
 * checks its arguments where it has them, then sends a message to the actor or, for get_state,
 * reads the published snapshot. The connection commands refuse in a fixed order: arguments first,
 * then the radio check, and only then the stored code and the actor. connect may follow a failed
 * first request with one second request, while the two reconnect commands share a template. After
 * a success all three go through wait_for_firmware_version before they answer. Locals that the
 * message-building lambdas refer to stay in the coroutine frame until the request returns.
 */
#include "plugins/quorvelle/commands/connection_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "plugins/quorvelle/dto/argument_limits.h"
#include "plugins/quorvelle/dto/command_records.h"
#include "plugins/quorvelle/dto/device_state_dto.h"
#include "plugins/quorvelle/lib/device_events.h"
#include "plugins/quorvelle/transport/ble/bluetooth_address.h"
#include "runtime/mpsc.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {

namespace {

constexpr std::string_view kCommandsTarget = "quorvelle::commands";

// How long start_scan lets the discovery forwarder finish after the scan's answer, so that
// every finding reaches the UI before the answer does.
constexpr std::chrono::seconds kDiscoveryDrainLimit{1};

// Borrows the text through a pointer, so the optional it points to must outlive the check.
struct NamedText {
  std::string_view field;
  const std::optional<std::string>* text;
};

// Stops at the first text that is too long, so the order of the list decides which field the error
// names. An absent text passes.
std::expected<void, QuorvelleError> check_text_sizes(std::string_view command,
                                                     std::initializer_list<NamedText> texts) {
  for (const auto& [field, text] : texts) {
    if (!*text) continue;
    if (auto sized = check_text_size(command, field, **text); !sized) return sized;
  }
  return {};
}

// Whether the recorder now connected is the one the UI asked for, by its id or its name: the
// scan retry's connection walk may also bring back the recorder stored from before.
bool connected_to(const DeviceState& state, const std::string& device_id,
                  const std::optional<std::string>& device_name) {
  // A matching id or name is not enough by itself, since both could remain in the state of a
  // recorder that is not connected.
  if (state.connection_state.kind != ConnectionKind::Connected) return false;
  if (state.device_id == device_id) return true;
  // The name counts only if the UI gave one; without it, the id alone decides.
  return device_name && state.device_name == device_name;
}

ConnectResultDto answer_code(const std::optional<std::string>& supplied_by_ui,
                             const std::optional<std::string>& confirmed) {
  return connect_result_for_ui(supplied_by_ui, confirmed);
}

// The shared part of ensure_connected_idle and force_reconnect.
template <typename Message>
boost::asio::awaitable<CommandOutcome> reconnect_command(DeviceCall& call, const char* op,
                                                         ConnectIntent intent) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto args = call.optional_args<ConnectIpcArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  // Missing arguments become a record with both fields empty, so the command can run without a
  // name or a code.
  const ConnectIpcArgs given = args->value_or(ConnectIpcArgs{});
  // Checked before the preflight, so an oversized field costs neither a radio query nor a message
  // to the actor.
  auto sized = check_text_sizes(
      call.command(), {{"deviceName", &given.device_name}, {"bindingCode", &given.binding_code}});
  if (!sized) co_return rejected(sized.error());
  auto ready = co_await preflight(call);
  if (!ready) co_return rejected(ready.error());
  auto watcher = (*manager)->watch();
  // Builds one message only: the intent is moved out of the enclosing frame, and a second call
  // would find it already moved from.
  auto make = [&given, &intent](Reply<std::optional<std::string>> reply) {
    return DeviceManagerCommand(
        Message{given.device_name, given.binding_code, std::move(intent), std::move(reply)});
  };
  auto reply = co_await (*manager)->request<std::optional<std::string>>(op, make);
  if (!reply) co_return rejected(reply.error());
  co_await wait_for_firmware_version(std::move(watcher));
  // A reply without a code is still a success here and is answered with a null code, unlike in the
  // scan retry of connect.
  co_return to_json(answer_code(given.binding_code, *reply));
}

}  // namespace

// The minimum is taken on the unsigned value, before the conversion to the signed seconds type, so
// a huge request cannot wrap to a negative time. For example, 120 and 18446744073709551615 both
// give 85 s, 30 stays 30 s, and 0 stays 0 rather than becoming the default.
std::chrono::seconds scan_timeout(std::optional<std::uint64_t> timeout_sec) {
  if (!timeout_sec) return kDefaultScanTimeout;
  return std::chrono::seconds(
      std::min<std::uint64_t>(*timeout_sec, static_cast<std::uint64_t>(kMaxScanTimeout.count())));
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> preflight(DeviceCall& call) {
  auto& runtime = call.runtime();
  // A copy, because the check is moved into a task that may outlive this call, and the services
  // must keep theirs for the next command.
  auto check = call.services().bluetooth_radio_on;
  // Its own task, so that a slow check runs on after the wait and its answer is dropped.
  auto query = runtime.spawn(runtime.spawn_blocking(std::move(check)));
  // The result is nested: the outer layer is empty when 500 ms pass, the next two carry the
  // failures of the joined task and of the blocking call, and the innermost value is the radio's
  // answer.
  auto joined = co_await runtime::timeout(kPreflightLimit, query.join());
  if (!joined) {
    TAVIO_WARN(kCommandsTarget,
               "[preflight] bluetooth check timed out after 500ms, continuing with connect");
    co_return std::expected<void, QuorvelleError>();
  }
  if (!*joined || !**joined) {
    // Takes the error from whichever layer failed; the inner layer may be read only when the outer
    // one holds a value.
    const auto& error = !*joined ? joined->error() : (*joined)->error();
    TAVIO_WARN(kCommandsTarget,
               "[preflight] bluetooth check task failed ({}), continuing with connect",
               error.to_string());
    co_return std::expected<void, QuorvelleError>();
  }
  if (!***joined)
    co_return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::BluetoothDisabled));
  co_return std::expected<void, QuorvelleError>();
}

boost::asio::awaitable<void> wait_for_firmware_version(DeviceStateWatcher watcher) {
  // One deadline for the whole loop, so state changes that bring no version do not extend the
  // wait. With a battery change at 700 ms and the version at 800 ms, the wait ends at 800 ms.
  const auto deadline = runtime::saturating_add(runtime::now(), kFirmwareVersionWait);
  for (;;) {
    // Looks at the current state before waiting, so a version that is already known costs no time.
    if (watcher.take_latest().firmware_version) co_return;
    auto changed = co_await runtime::timeout_at(deadline, watcher.changed());
    // Ends without an error on the deadline or when the publisher is gone: a missing version does
    // not turn a successful connection into a failure.
    if (!changed || !*changed) co_return;
  }
}

boost::asio::awaitable<CommandOutcome> connect(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto args = call.args<ConnectArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  // The size check takes pointers to optional texts, and the id is a plain string, so it gets an
  // optional copy that lives as long as the frame.
  const std::optional<std::string> device_id = args->device_id;
  // Runs before the address check, so an id of 257 letters is refused for its length and not for
  // its form.
  auto sized = check_text_sizes("connect", {{"deviceId", &device_id},
                                            {"deviceName", &args->device_name},
                                            {"bindingCode", &args->binding_code}});
  if (!sized) co_return rejected(sized.error());
  // The id names the recorder by its Bluetooth address; anything else would only fail after a
  // scan, or never reach an answer.
  if (!ble::parse_bluetooth_address(args->device_id)) {
    co_return rejected(QuorvelleError::invalid_argument("deviceId is not a Bluetooth address"));
  }
  auto ready = co_await preflight(call);
  if (!ready) co_return rejected(ready.error());

  // Read only after the preflight has passed, so a radio that is off leaves the store untouched.
  // Without a keychain, the code counts as not stored.
  std::optional<std::string> stored;
  if (const auto& keychain = call.services().keychain) {
    auto loaded = keychain->load_binding_code();
    if (loaded) stored = std::move(*loaded);  // an unreadable store counts as none stored
  }
  // The UI's code wins over the stored one, and the default is used only when both are missing.
  const std::string effective = args->binding_code ? *args->binding_code
                                : stored           ? *stored
                                                   : call.services().default_binding_code;
  auto watcher = (*manager)->watch();

  std::optional<std::string> confirmed;
  auto first = co_await (*manager)->request_connect(args->device_id, effective);
  if (first) {
    confirmed = effective;
  } else if (first.error().kind() == QuorvelleError::Kind::BindingCodeMismatch) {
    // Only a refused UI code gets a second try, and only with a stored code that differs from it.
    // With UI code A and stored code B, A is sent and then B; with A in both places, or B used
    // from the store at the start, the first refusal stands.
    const bool dual_try = args->binding_code && stored && *stored != effective;
    if (!dual_try) co_return rejected(first.error());
    TAVIO_WARN(kCommandsTarget, "[dual_try] BindingCodeMismatch — retrying with alternate code");
    auto second = co_await (*manager)->request_connect(args->device_id, *stored);
    if (!second) co_return rejected(second.error());
    // The answer compares this code with the UI's, so a UI whose own code was refused gets null
    // and not the stored code.
    confirmed = *stored;
  } else if (first.error().kind() == QuorvelleError::Kind::DeviceNotFound) {
    if (!args->device_name) co_return rejected(first.error());
    TAVIO_WARN(kCommandsTarget,
               "[connect] device_id={} not in adapter cache; retrying via scan + device_name={}",
               args->device_id, *args->device_name);
    ConnectIntent intent{ConnectIntent::RetryAfterDeviceNotFound{}};
    // The id was of no use to the adapter, so this request names the recorder by its device name,
    // with the same code as the first try.
    auto retried = co_await (*manager)->request_ensure_connected_idle(args->device_name, effective,
                                                                      std::move(intent));
    if (!retried) co_return rejected(retried.error());
    // A reply without a code means that nothing was connected, so the UI gets "not found" for the
    // id it asked for.
    if (!*retried) {
      TAVIO_WARN(kCommandsTarget,
                 "[connect] ensure_connected_idle returned None on DeviceNotFound retry "
                 "(device_id={}, device not nearby OR actor not Idle — state precondition?)",
                 args->device_id);
      co_return rejected(QuorvelleError::device_not_found(args->device_id));
    }
    // The snapshot is read after the reply, so this check relies on the actor publishing the
    // connected recorder before it answers.
    if (!connected_to((*manager)->snapshot(), args->device_id, args->device_name)) {
      TAVIO_WARN(kCommandsTarget,
                 "[connect] DeviceNotFound retry connected another recorder than device_id={}",
                 args->device_id);
      co_return rejected(QuorvelleError::device_not_found(args->device_id));
    }
    confirmed = std::move(**retried);
  } else {
    co_return rejected(first.error());
  }
  co_await wait_for_firmware_version(std::move(watcher));
  co_return to_json(answer_code(args->binding_code, confirmed));
}

boost::asio::awaitable<CommandOutcome> ensure_connected_idle(DeviceCall& call) {
  ConnectIntent intent{ConnectIntent::StartupAutoConnect{}};
  co_return co_await reconnect_command<command::EnsureConnectedIdle>(call, "ensure_connected_idle",
                                                                     std::move(intent));
}

boost::asio::awaitable<CommandOutcome> force_reconnect(DeviceCall& call) {
  ConnectIntent intent{ConnectIntent::UserManualReconnect{}};
  co_return co_await reconnect_command<command::ForceReconnect>(call, "force_reconnect",
                                                                std::move(intent));
}

boost::asio::awaitable<CommandOutcome> start_scan(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto args = call.args<StartScanArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  // Clamped before the message is built, since the actor scans for the time it is given.
  const auto timeout = scan_timeout(args->timeout_sec);

  auto [sink, found] = runtime::mpsc::channel<DiscoveredDevice>(kDiscoveryQueueCapacity);
  // Started before the request, so that findings leave the bounded queue while the scan is still
  // running.
  auto forwarder = call.runtime().spawn(emit_device_discovered(std::move(found), call.emitter()));
  // Taken for each scan before its request goes out, so a scan that fails still uses up its
  // number.
  const std::uint64_t generation = (*manager)->next_scan_generation();
  // The sink moves into the message: the actor's release of it is what ends the forwarder.
  auto make = [&sink, generation, timeout](Reply<std::vector<DiscoveredDevice>> reply) {
    return DeviceManagerCommand(command::StartScan{std::optional<DiscoverySink>(std::move(sink)),
                                                   generation, std::move(reply),
                                                   std::chrono::nanoseconds(timeout)});
  };
  // The scan keeps the device manager busy to its end: a "stop_scan" behind it must not wait
  // for that, only for its message to be queued.
  auto leave_line = [&call] { call.leave_line(); };
  auto reply =
      co_await (*manager)->request<std::vector<DiscoveredDevice>>("scan_start", make, leave_line);
  // A failed scan answers at once, without waiting for the forwarder.
  if (!reply) co_return rejected(reply.error());
  (void)co_await runtime::timeout(kDiscoveryDrainLimit, forwarder.join());
  // Created as an array on purpose: a default JSON value is null, and a scan without findings has
  // to answer [].
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& device : *reply) list.push_back(to_json(device));
  co_return list;
}

boost::asio::awaitable<CommandOutcome> forget_device(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto make = [](Reply<void> reply) {
    return DeviceManagerCommand(command::ForgetDevice{std::move(reply)});
  };
  auto reply = co_await (*manager)->request<void>("forget_device", make);
  // A success has nothing to report, and the default JSON value makes the answer null.
  co_return answer_with(std::move(reply), [] { return nlohmann::ordered_json(); });
}

boost::asio::awaitable<CommandOutcome> get_state(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  // The snapshot is taken without queuing a message, so the answer does not wait for a scan or
  // another long request.
  co_return to_json(DeviceStateDto::from_state((*manager)->snapshot(), runtime::wall_now()));
}

}  // namespace tavio::quorvelle
