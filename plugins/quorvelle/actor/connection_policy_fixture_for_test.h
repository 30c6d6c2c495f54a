#pragma once
// Tests of the connection policy (tiers, escalation, the reconnect requests) on the recorder
// emulator: a fresh credential store and recorder per case, and what the walk offered and opened.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"

namespace tavio::quorvelle::testing_policy {

using boost::asio::awaitable;
using namespace std::chrono_literals;
namespace sim = platform::ble::sim;
using Strings = std::vector<std::string>;

inline constexpr std::string_view kServerCode = "SERVERCODE000002";
inline constexpr std::string_view kStoredCode = "STOREDCODE000001";
inline constexpr std::string_view kStaleId = "C0:FF:EE:00:00:99";

// Any advertising device that is no recorder: a name, no recorder service, no protocol.
class Advertiser final : public sim::PeripheralModel {
 public:
  explicit Advertiser(sim::Advertisement advertisement)
      : advertisement_(std::move(advertisement)) {}
  sim::Advertisement advertisement() const override { return advertisement_; }
  std::vector<sim::ServiceSpec> services() const override { return {}; }
  void link_opened(std::shared_ptr<sim::LinkPort>) override {}
  awaitable<platform::ble::PlatformResult<platform::ble::GattStatus>> on_write(
      platform::ble::Uuid, platform::ble::Bytes, platform::ble::WriteOption) override {
    co_return platform::ble::GattStatus::success;
  }
  void link_closed() override {}

 private:
  sim::Advertisement advertisement_;
};

struct PolicyFixture : ActorLinkFixture {
  using Result = DeviceManager::PolicyResult;

  // A fresh credential store and a recorder that takes `recorder_code`.
  void begin(std::string_view recorder_code = kStoredCode,
             std::string id = std::string(kRecorderId)) {
    // The previous case's link goes first: the platform would hand it out again.
    if (manager_) {
      disconnect();
      // The close runs in the background.
      rt_.block_on(runtime::sleep(1s));
    }
    store_ = std::make_shared<platform::credentials::sim::MemoryCredentialStore>();
    testing::recorder::RecorderDescription description;
    description.binding_code = std::string(recorder_code);
    description.id = std::move(id);
    start(std::move(description));
    logs_.clear();
  }
  void keep(std::string_view account, std::string_view value) {
    ASSERT_TRUE(store_->write(kKeychainService, account, value).has_value());
  }
  Result walk(std::optional<std::string> name, std::optional<std::string_view> server,
              ConnectIntent intent = {ConnectIntent::StartupAutoConnect{}}) {
    began_ = rt_.now();
    std::optional<std::string> code;
    if (server) code = std::string(*server);
    auto result = rt_.block_on([&]() -> awaitable<Result> {
      co_return co_await manager_->connect_via_tiers(std::move(name), std::move(code),
                                                     std::move(intent));
    });
    took_ = rt_.now() - began_;
    return result;
  }
  // The codes offered to the recorder, in order.
  std::vector<std::string> codes_offered() const {
    std::vector<std::string> out;
    for (const auto& c : emulator_->commands()) {
      if (c.starts_with("APP&SK&")) out.push_back(c.substr(7));
    }
    return out;
  }
  // The device ids the walk's connect attempts opened links to, in order.
  std::vector<std::string> ids_attempted() const {
    constexpr std::string_view prefix =
        "[Quorvelle] connect: starting BLE connection to device_id=";
    std::vector<std::string> out;
    for (const auto& m : logs_.messages()) {
      if (m.starts_with(prefix)) out.push_back(m.substr(prefix.size()));
    }
    return out;
  }
  // One of the policy's entries, with how long it took.
  using Entry = awaitable<Result> (DeviceManager::*)(std::optional<std::string>,
                                                     std::optional<std::string>, ConnectIntent);
  Result run_entry(Entry entry, std::optional<std::string> name,
                   std::optional<std::string_view> server,
                   ConnectIntent intent = {ConnectIntent::StartupAutoConnect{}}) {
    began_ = rt_.now();
    std::optional<std::string> code;
    if (server) code = std::string(*server);
    auto result = rt_.block_on([&]() -> awaitable<Result> {
      co_return co_await ((*manager_).*entry)(std::move(name), std::move(code), std::move(intent));
    });
    took_ = rt_.now() - began_;
    return result;
  }
  // The actor's state as if its loop had got there: published like any other change.
  void set_connection_state(ConnectionState state) {
    auto next = manager_->state();
    next.connection_state = state;
    manager_->publish(std::move(next));
  }
  // "Connected -> Disconnected (device_id=None)" for each change of the connection state.
  Strings transitions() const { return lines_after("[Quorvelle] connection status: "); }
  // Where the first message containing `needle` is in the log; the log's size when none does.
  std::size_t position(std::string_view needle) const {
    const auto all = logs_.messages();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].find(needle) != std::string::npos) return i;
    }
    return all.size();
  }
  // The lines starting with `prefix`, without it.
  Strings lines_after(std::string_view prefix) const {
    Strings out;
    for (const auto& m : logs_.messages()) {
      if (m.starts_with(prefix)) out.push_back(m.substr(prefix.size()));
    }
    return out;
  }

  // Runs `action` on the runtime `delay` into the walk.
  void later(runtime::Duration delay, std::function<void()> action) {
    pending_.push_back(rt_.spawn([delay, action = std::move(action)]() -> awaitable<void> {
      co_await runtime::sleep(delay);
      action();
    }));
  }

  runtime::TimePoint began_;
  runtime::Duration took_{};
  std::vector<runtime::JoinHandle<void>> pending_;
};

}  // namespace tavio::quorvelle::testing_policy
