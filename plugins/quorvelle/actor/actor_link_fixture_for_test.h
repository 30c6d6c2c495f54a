#pragma once
// Tests of the device manager's connection path: a real actor record on virtual time, its links
// opened on the simulated Bluetooth LE backend with the recorder emulator in range, the
// credential store in memory, and the actor's own queue held by the test (nothing runs the
// loop, so what the connection's tasks post stays there to be read).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ble/sim/sim_ble.h"
#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle {

inline constexpr std::string_view kRecorderId = "C0:FF:EE:00:00:01";

class ActorLinkFixture : public ::testing::Test {
 protected:
  explicit ActorLinkFixture(runtime::Runtime::Options options = {.worker_threads = 1,
                                                                 .virtual_time = true})
      : rt_(std::move(options)) {}

  // The emulator in range, and the actor record over it.
  // A test that answers the stream processor's requests itself passes its handle.
  void start(testing::recorder::RecorderDescription description = {},
             std::shared_ptr<TransportFactory> factory = nullptr,
             std::optional<StreamProcessorHandle> processor_override = std::nullopt) {
    emulator_ = testing::recorder::RecorderEmulator::create(rt_, std::move(description));
    sim_.add_peripheral(emulator_);
    auto [state, watcher] = SharedDeviceState::channel();
    // No stream processor reads this queue: its stop requests answer closed at once.
    auto [processor, processor_queue] = StreamProcessorHandle::channel(8);
    auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
    queue_.emplace(std::move(queue_rx));
    queue_tx_.emplace(queue_tx);
    ActorContext context{state,
                         processor_override.value_or(processor),
                         reconnect_abort_,
                         stopped_scan_generation_,
                         DeviceLinks{sim_.platform(), std::make_shared<DeviceKeychain>(store_),
                                     cache_root_.path() / "offline-cache"},
                         std::move(factory)};
    context.liveness = liveness_;
    context_.emplace(context);
    manager_ = std::make_unique<DeviceManager>(std::move(context), std::move(queue_tx));
    watcher_.emplace(std::move(watcher));
  }

  // What the supervisor does after a hang or a crash: the instance goes, and a new one starts
  // from a copy of the same context.
  void replace_instance() {
    manager_.reset();
    ActorContext copy = *context_;
    copy.liveness = ActorLiveness{};
    manager_ = std::make_unique<DeviceManager>(std::move(copy), *queue_tx_);
  }

  std::expected<void, QuorvelleError> attempt(std::string code, ConnectIntent intent) {
    return rt_.block_on([this, code = std::move(code), intent = std::move(intent)]() mutable
                        -> boost::asio::awaitable<std::expected<void, QuorvelleError>> {
      co_return co_await manager_->connect_attempt(std::string(kRecorderId), std::move(code),
                                                   std::move(intent));
    });
  }
  std::expected<ConnectReply, QuorvelleError> connect(std::string code) {
    return rt_.block_on([this, code = std::move(code)]() mutable
                        -> boost::asio::awaitable<std::expected<ConnectReply, QuorvelleError>> {
      co_return co_await manager_->handle_connect(std::string(kRecorderId), std::move(code));
    });
  }
  void disconnect() {
    rt_.block_on([this]() -> boost::asio::awaitable<void> { co_await manager_->disconnect(); });
  }

  std::string fallback_code() const {
    return protocol::RecordingKeySettings::builtin().fallback_code;
  }
  std::optional<std::string> stored(std::string_view account) const {
    auto value = store_->read(kKeychainService, account);
    if (!value) return std::nullopt;
    return *value;
  }
  bool logged(std::string_view needle) const { return logs_.contains(needle); }
  std::size_t mentions(std::string_view needle) const {
    const auto all = logs_.messages();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(),
                      [&](const std::string& m) { return m.find(needle) != std::string::npos; }));
  }
  std::size_t count_of(std::string_view command) const {
    const auto all = emulator_->commands();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(command)));
  }

  testing::LogCapture logs_;
  testing::TempDir cache_root_;
  runtime::Runtime rt_;
  platform::ble::sim::SimBle sim_;
  std::shared_ptr<platform::credentials::sim::MemoryCredentialStore> store_ =
      std::make_shared<platform::credentials::sim::MemoryCredentialStore>();
  std::shared_ptr<testing::recorder::RecorderEmulator> emulator_;
  std::shared_ptr<std::atomic<bool>> reconnect_abort_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> stopped_scan_generation_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<ActorQueueReceiver> queue_;
  // A sender of the actor's own queue, for tests that run its loop and send it messages.
  std::optional<ActorQueueSender> queue_tx_;
  std::optional<DeviceStateWatcher> watcher_;
  // What the actor shows its supervisor while a handler runs (shared with the actor's copy).
  ActorLiveness liveness_;
  // The context the instance was made from, as the supervisor keeps it.
  std::optional<ActorContext> context_;
  std::unique_ptr<DeviceManager> manager_;
};

}  // namespace tavio::quorvelle
