// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/actor/recorder_guard.h"
#include "plugins/quorvelle/commands/plugin_services.h"
#include "plugins/quorvelle/usb/volume_channel.h"
// (separate block: the order above matters)
#include <utility>

#include "app/quorvelle/bulk_download/orchestrator.h"
#include "app/quorvelle/bulk_start/start_bulk_download.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/transfer_select/select_transport.h"
#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "shell/path_resolver.h"

namespace tavio::app::quorvelle {

namespace {

using Kind = BulkSyncError::Kind;
using Refusal = std::unexpected<BulkSyncError>;

// Adapts the USB volume manager to the run's UsbVolumeAccess. It shares ownership of the manager,
// so the manager lives at least as long as a run holds this object, and it keeps no state of its
// own: each call goes through to the manager's channel.
class ProgramUsbVolume final : public UsbVolumeAccess {
 public:
  explicit ProgramUsbVolume(std::shared_ptr<tavio::quorvelle::UsbVolumeManager> manager)
      : manager_(std::move(manager)) {}
  UsbVolumeSnapshot snapshot() const override {
    auto state = manager_->channel().snapshot();
    // Both fields come from one channel snapshot, so the mounted flag and the path belong to the
    // same moment; asking the channel twice could pair an old path with a new flag.
    return {state.mounted, std::move(state.mount_path)};
  }
  void record_access_denied(UsbAccessDeniedRecord record) override {
    manager_->channel().record_access_denied(
        {std::move(record.mount_path), std::move(record.drive_type), record.os_error});
  }

 private:
  std::shared_ptr<tavio::quorvelle::UsbVolumeManager> manager_;
};

class ProgramWifiLink final : public WifiLink {
 public:
  explicit ProgramWifiLink(WifiTransferManager manager) : manager_(std::move(manager)) {}
  // The app:: qualifier is needed: unqualified, the name would find this member, which takes no
  // argument, and not the free function. The coroutine reads manager_ through this object, so the
  // link must stay alive until the awaitable has finished.
  boost::asio::awaitable<void> teardown_wifi() override { co_await app::teardown_wifi(manager_); }

 private:
  WifiTransferManager manager_;
};

// The choice of store is made once, when the reader is built; the code itself is read anew at each
// call of the reader. The returned lambda holds its own reference to the keychain and needs
// neither the application handle nor the services object.
BindingCodeReader program_binding_code_reader(const shell::AppHandle& app) {
  // The device plugin's keychain: under simulation its store lives only in this process.
  if (auto services = app.try_state<tavio::quorvelle::QuorvelleServices>();
      services && services->keychain) {
    auto keychain = services->keychain;
    return [keychain]() -> std::expected<std::optional<std::string>,
                                         platform::credentials::CredentialErrorKind> {
      auto entry = keychain->keychain_entry(tavio::quorvelle::kBindingCodeAccount);
      if (!entry) return std::unexpected(platform::credentials::CredentialErrorKind::bad_entry);
      auto secret = entry->get_secret();
      if (secret) return std::optional<std::string>(std::move(*secret));
      // No entry is a successful read of nothing, which lets the fall-back code be used. Every
      // other failure, access_denied for example, stays an error, so that a locked store is not
      // taken for an empty one.
      if (secret.error().kind == platform::credentials::CredentialErrorKind::no_entry) {
        return std::optional<std::string>();
      }
      return std::unexpected(secret.error().kind);
    };
  }
  // Reached when the plugin's services are not registered or carry no keychain.
  return store_binding_code_reader(platform::credentials::make_credential_store());
}

// How often a start behind a Wi-Fi set-up looks whether the set-up has installed its link.
constexpr auto kWifiSetupLook = std::chrono::milliseconds(250);

// The run's link. While a Wi-Fi set-up holds the recorder it answers file requests over its
// hotspot, so a run over Bluetooth LE would wait out its stall limit: the start waits until the
// set-up has either installed its link (the run then takes it) or let the recorder go.
boost::asio::awaitable<std::expected<TransportSelection, BulkSyncError>> settled_selection(
    const BulkStartSeams& seams) {
  auto selection = seams.select_transport();
  auto manager = seams.device_manager ? seams.device_manager() : nullptr;
  if (!manager) co_return selection;
  // The deadline is fixed once, before the loop, so repeated looks cannot extend the wait; the
  // saturating sum keeps a large wait from overflowing the clock.
  const auto deadline = runtime::saturating_add(runtime::now(), tavio::quorvelle::kWifiHoldWait);
  // Only a Bluetooth LE selection waits; any other link is taken at once. If the hold ends and the
  // selection is still Bluetooth LE, the run goes over Bluetooth LE.
  while (selection.transport == TransferTransport::Ble && manager->wifi_held()) {
    if (runtime::now() >= deadline) co_return Refusal(BulkSyncError(Kind::wifi_not_ready));
    co_await manager->wifi_released(kWifiSetupLook);
    // Selected again after each look and before the deadline is tested, so a link installed during
    // the last look is still taken, even when the time has run out by then.
    selection = seams.select_transport();
  }
  co_return selection;
}

// The checks of a start, in order; the first refusal ends it.
struct StartInputs {
  SessionEngineHandle engine;
  std::filesystem::path app_data_dir;
  tavio::quorvelle::protocol::RecordingKey key;
  TransportSelection selection;
};

// Runs with the run slot already claimed and does not release it: on any refusal the caller must.
// The cheap checks come first, so a start refused for its engine, user, names or recorder state
// reads no key and waits for no Wi-Fi set-up.
boost::asio::awaitable<std::expected<StartInputs, BulkSyncError>> gather_inputs(
    const std::string& user_id, const std::string& device_serial, SessionEngineState& engine_state,
    const BulkStartSeams& seams) {
  auto engine = co_await running_engine_handle(engine_state);
  if (!engine) co_return Refusal(engine.error());
  {
    // A run submits for the engine's user: another user's recordings must not go there.
    auto credentials = engine->credentials;
    // The enclosing block ends this lock before the remaining checks; otherwise the engine's
    // credentials would stay locked through the key read and the whole Wi-Fi wait.
    auto slot = co_await credentials->lock();
    if (slot->user_id != user_id) {
      co_return Refusal(BulkSyncError(Kind::transfer, std::string(kSessionEngineOtherUser)));
    }
  }
  // Both name folders of the offline cache and the temporary files: refused here rather than
  // by every file of the run.
  auto user_checked = storage::check_path_component("the user id", user_id);
  if (!user_checked) co_return Refusal(BulkSyncError(Kind::io, user_checked.error()));
  auto serial_checked = storage::check_path_component("the device serial", device_serial);
  if (!serial_checked) co_return Refusal(BulkSyncError(Kind::io, serial_checked.error()));
  if (auto manager = seams.device_manager ? seams.device_manager() : nullptr) {
    // Any state but Idle refuses the start, not only an active recording.
    if (manager->recording_state() != DeviceRecordingState::Idle) {
      co_return Refusal(BulkSyncError(Kind::live_recording_active));
    }
  }
  auto data_dir = seams.app_data_dir();
  if (!data_dir) co_return Refusal(BulkSyncError(Kind::io, data_dir.error()));

  // Read before the link is settled, so a key that cannot be resolved is reported at once and not
  // after the wait for a Wi-Fi set-up.
  auto key = co_await read_recording_key(seams.read_binding_code);
  if (!key) co_return Refusal(key.error());
  auto selection = co_await settled_selection(seams);
  if (!selection) co_return Refusal(selection.error());
  co_return StartInputs{std::move(*engine), std::move(*data_dir), *key, std::move(*selection)};
}

}  // namespace

BulkStartSeams app_bulk_start_seams(shell::AppHandle app) {
  BulkStartSeams seams;
  seams.device_manager = app_device_manager(app);
  seams.app_data_dir = [app]() -> std::expected<std::filesystem::path, std::string> {
    auto dir = app.path().resolve(shell::BaseDirectory::app_local_data);
    if (!dir) return std::unexpected(dir.error().message());
    return *dir;
  };
  seams.read_binding_code = program_binding_code_reader(app);
  seams.select_transport = [app] { return select_program_transport(app); };
  seams.launch = [app](BulkRunContext context) {
    app.runtime().spawn_detached(BulkDownloadOrchestrator::run(std::move(context)),
                                 "bulk download run");
  };
  // The context reference is valid only during this call, whereas the accessors stored in it are
  // called later by the run; hence each captures its own copy of the application handle and none
  // captures the context.
  seams.fill_run_seams = [app](BulkRunContext& context) {
    context.events = app_event_sink(app);
    context.compared = program_compared_copies(app);
    context.device_manager = app_device_manager(app);
    context.select_transport = [app] { return select_program_transport(app); };
    // Looked up at each call, so a manager registered after the start is still found; null means
    // there is none at that moment.
    context.wifi_link = [app]() -> std::shared_ptr<WifiLink> {
      auto manager = app.try_state<WifiTransferManager>();
      if (!manager) return nullptr;
      return std::make_shared<ProgramWifiLink>(*manager);
    };
    context.usb_volume = [app]() -> std::shared_ptr<UsbVolumeAccess> {
      auto manager = app.try_state<tavio::quorvelle::UsbVolumeManager>();
      if (!manager) return nullptr;
      return std::make_shared<ProgramUsbVolume>(std::move(manager));
    };
  };
  return seams;
}

boost::asio::awaitable<std::expected<tavio::quorvelle::protocol::RecordingKey, BulkSyncError>>
read_recording_key(BindingCodeReader read) {
  auto stored = co_await runtime::Runtime::current()->spawn_blocking(std::move(read));
  // Starts as a platform error and is replaced only if the blocking job delivered a result. A job
  // that failed to run is thus handled like a store that cannot be read, and not like an empty
  // one, which would select the fall-back code.
  std::expected<std::optional<std::string>, platform::credentials::CredentialErrorKind> code =
      std::unexpected(platform::credentials::CredentialErrorKind::platform);
  if (stored) code = std::move(*stored);
  auto key = recording_key_from(
      code, tavio::quorvelle::protocol::RecordingKeySettings::from_environment());
  if (!key) {
    co_return Refusal(
        BulkSyncError(Kind::transfer, std::string(kKeyResolutionFailed) + key.error()));
  }
  co_return *key;
}

boost::asio::awaitable<std::expected<SessionEngineHandle, BulkSyncError>> running_engine_handle(
    SessionEngineState& engine_state) {
  // A local copy declared before the guard, so it is destroyed after it: the cell outlives the
  // lock held on it across the suspension.
  auto cell = engine_state.engine;
  auto engine = co_await cell->lock();
  if (!*engine) {
    co_return Refusal(BulkSyncError(Kind::transfer, std::string(kSessionEngineNotRunning)));
  }
  // The first dereference opens the guard, the second the optional. The handle is copied out while
  // the lock is held, and the lock ends with the return, so callers work without blocking a change
  // of the engine.
  co_return **engine;
}

boost::asio::awaitable<std::expected<void, BulkSyncError>> start_bulk_download(
    shell::AppHandle app, std::string user_id, std::string device_serial,
    std::shared_ptr<QuorvelleSyncState> sync_state, SessionEngineState& engine_state,
    BulkStartSeams seams) {
  // A refused claim returns without a release, since the slot then belongs to another start or
  // run. From here on, each refusal has to give the claim back, or the slot would stay at Starting
  // and block later starts.
  auto claimed = co_await claim_run_slot(*sync_state);
  if (!claimed) co_return Refusal(claimed.error());
  const std::uint64_t generation = *claimed;

  auto inputs = co_await gather_inputs(user_id, device_serial, engine_state, seams);
  if (!inputs) {
    co_await release_run_claim(*sync_state);
    co_return Refusal(inputs.error());
  }

  BulkRunContext context;
  context.app = app;
  // Copied, as is the serial below, because the originals are moved into the run handle further
  // down.
  context.user_id = user_id;
  context.device_serial = device_serial;
  context.transfer_source = inputs->selection.opener;
  context.transport_session = inputs->selection.teardown;
  context.sync_state = sync_state;
  context.transfer_kind = inputs->selection.transport;
  context.recording_key = inputs->key;
  context.engine = std::move(inputs->engine);
  context.app_data_dir = std::move(inputs->app_data_dir);
  context.handle = std::make_shared<BulkRunHandle>(std::move(user_id), std::move(device_serial),
                                                   inputs->selection.transport);
  // The claim's number goes both to the run and to publish_run, so that both speak of the same
  // claim.
  context.run_id = generation;
  if (seams.fill_run_seams) seams.fill_run_seams(context);
  // Kept aside because the context, with its own reference to the handle, is moved into the launch
  // before the handle is published.
  auto handle = context.handle;
  // Running from the moment it is published: a start that looks before the run's first step
  // must not take it for a finished one and start a second run beside it.
  co_await set_running(*handle, true);
  seams.launch(std::move(context));
  co_await publish_run(*sync_state, std::move(handle), generation);
  co_return std::expected<void, BulkSyncError>{};
}

boost::asio::awaitable<std::expected<void, BulkSyncError>> start_bulk_download(
    shell::AppHandle app, std::string user_id, std::string device_serial,
    std::shared_ptr<QuorvelleSyncState> sync_state, SessionEngineState& engine_state) {
  // Built in a statement of its own, before the application handle is moved into the call below.
  auto seams = app_bulk_start_seams(app);
  co_return co_await start_bulk_download(std::move(app), std::move(user_id),
                                         std::move(device_serial), std::move(sync_state),
                                         engine_state, std::move(seams));
}

}  // namespace tavio::app::quorvelle
