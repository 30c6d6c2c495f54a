// "wifi_setup", "wifi_status" and "wifi_teardown" through the program's service, on a headless
// application: the device manager's link over the recorder emulator (its actor a stand-in that
// answers the link request as each test says), the hotspot's device side a stand-in whose
// finish each test orders (its data connection real, to the emulator's loopback socket), and
// NetworkManager's tool as a stand-in that logs what a teardown brings back.

// The plugin's headers first: they name `quorvelle::` from inside tavio::app.
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/quorvelle_manager.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include <mutex>

#include "app/quorvelle/bulk_download/run_handle.h"
#include "app/quorvelle/commands/device_integration_service.h"
#include "app/quorvelle/commands/wifi_link_commands.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/transfer_wifi/wifi_file_transfer.h"
#include "platform/ble/sim/sim_ble.h"
#include "platform/wlan/linux/nmcli_wlan.h"
#include "runtime/notify.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/eventually.h"
#include "testing/fake_nmcli.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using tavio::quorvelle::QuorvelleError;
using tavio::quorvelle::SyncManager;
using tavio::quorvelle::command::GetSyncManager;
using namespace std::chrono_literals;
namespace wifi = tavio::quorvelle::wifi;

constexpr auto kHomeUuid = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr auto kHotspotUuid = "bbbbbbbb-0000-4000-8000-000000000002";

std::string on_home_network() {
  return std::string("case \"$*\" in\n  *--active*) echo '") + kHomeUuid +
         ":802-11-wireless:wlan0';;\n  *802-11-wireless.ssid*) echo 'Home';;\nesac";
}

struct SeenEvent {
  std::string name;
  json payload;
  friend bool operator==(const SeenEvent&, const SeenEvent&) = default;
};

class WifiLinkCommandsTest : public ::testing::Test {
 protected:
  // How the stand-in device manager answers the link request.
  enum class Answer { link, not_connected, never };

  WifiLinkCommandsTest() {
    rt_ = std::make_shared<runtime::Runtime>(runtime::Runtime::Options{.worker_threads = 2});
    auto owned = std::make_unique<shell::HeadlessBackend>(shell::HeadlessBackend::Options{});
    auto* backend = owned.get();
    auto app = shell::Builder().runtime(rt_).build(
        shell::test::context({shell::test::window("main")}), std::move(owned));
    EXPECT_TRUE(app.has_value());
    run_ = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend);
    app_ = run_->app();
    for (const char* name :
         {"wifi:setup_started", "wifi:connected", "wifi:setup_failed", "wifi:disconnected"}) {
      (void)app_.listen(name, [this](const shell::Event& event) {
        std::lock_guard lock(events_mutex_);
        events_.push_back({event.name, event.payload});
      });
    }
    EXPECT_TRUE(app_.manage(std::make_shared<WifiTransferManager>(manager_)));
    wlan_ = std::make_shared<platform::wlan::NmcliWlan>(platform::wlan::NmcliOptions{
        .search_path = nmcli_.bin_dir().string(), .secrets_parent = nmcli_.secrets_dir()});
  }

  void start(Answer answer = Answer::link,
             testing::recorder::RecorderDescription description = {}) {
    emulator_ = testing::recorder::RecorderEmulator::create(*rt_, std::move(description));
    sim_.add_peripheral(emulator_);
    ble_ = sim_.platform();
    settings_.device_tcp_address = emulator_->wifi_endpoint();
    link_ = rt_->block_on([this]() -> awaitable<std::shared_ptr<SyncManager>> {
      auto connected =
          co_await tavio::quorvelle::ble::WinrtTransport::connect(*ble_.gatt, description_id_);
      if (!connected) {
        ADD_FAILURE() << connected.error().display();
        co_return nullptr;
      }
      auto transport = std::make_shared<tavio::quorvelle::ble::BleTransport>(
          tavio::quorvelle::ble::BleTransport::winrt(connected->transport));
      auto manager = SyncManager::create(transport);
      co_return manager ? *manager : nullptr;
    }());
    answer_ = answer;
    auto [processor, unread] = tavio::quorvelle::StreamProcessorHandle::channel(4);
    auto entry = [this](runtime::Runtime& rt, tavio::quorvelle::ActorQueueReceiver queue,
                        tavio::quorvelle::ActorQueueSender, tavio::quorvelle::ActorContext) {
      return rt.spawn(stand_in_actor(std::move(queue)));
    };
    auto handle =
        tavio::quorvelle::DeviceManagerHandle::spawn_with_actor_for_test(*rt_, processor, entry);
    auto [events, unused_events] = runtime::broadcast::channel<tavio::quorvelle::StreamEvent>(4);
    auto [frames, unused_frames] = runtime::broadcast::channel<tavio::quorvelle::AudioFrame>(4);
    EXPECT_TRUE(app_.manage(std::make_shared<tavio::quorvelle::QuorvelleManager>(
        handle, tavio::quorvelle::StreamFeeds(events, frames))));
  }

  awaitable<void> stand_in_actor(tavio::quorvelle::ActorQueueReceiver queue) {
    for (;;) {
      auto message = co_await queue.recv();
      if (!message) co_return;
      if (auto* request = std::get_if<GetSyncManager>(&message->value)) {
        if (answer_ == Answer::link) (void)request->reply.send(link_);
        if (answer_ == Answer::not_connected) {
          (void)request->reply.send(std::unexpected(QuorvelleError::connection("NOT_CONNECTED")));
        }
        // Answer::never: the reply sender is kept, unanswered.
        if (answer_ == Answer::never) held_replies_.push_back(std::move(request->reply));
      }
    }
  }

  // The device side of a set-up: waits for its gate (when the test made one), then fails or
  // leaves the hotspot joined and a data connection open to the emulator.
  wifi::AsyncResult<wifi::WifiSetupOutcome> stand_in_setup() {
    std::shared_ptr<runtime::Notify> gate;
    {
      std::lock_guard lock(gates_mutex_);
      if (!gates_.empty()) {
        gate = gates_.front();
        gates_.erase(gates_.begin());
      }
      ++setups_started_;
    }
    if (gate) co_await gate->notified();
    if (fail_setup_) {
      co_return std::unexpected(QuorvelleError::wifi_setup_failed("join_hotspot", "no hotspot"));
    }
    wifi::WifiConnection connection(wifi::WifiPlatform{wlan_, settings_});
    {
      auto state = co_await connection.state()->lock();
      *state = wifi::WifiConnectionState{"Home", "Quorvelle-0001", true, kHomeUuid, kHotspotUuid};
    }
    auto client = wifi::TcpClient::create(settings_.device_tcp_address);
    auto connected = co_await client->connect();
    if (!connected) co_return std::unexpected(connected.error());
    co_return wifi::WifiSetupOutcome{"Quorvelle-0001", std::move(connection), client};
  }

  // Set-ups from now on wait for their gate, in order.
  std::shared_ptr<runtime::Notify> gate() {
    auto made = std::make_shared<runtime::Notify>();
    std::lock_guard lock(gates_mutex_);
    gates_.push_back(made);
    return made;
  }

  WifiLinkSetupOptions options(runtime::Duration link_wait = 30s) {
    WifiLinkSetupOptions made;
    made.link_wait = link_wait;
    made.device_setup = [this](std::shared_ptr<SyncManager>, std::shared_ptr<wifi::LinkRecord>) {
      return stand_in_setup();
    };
    return made;
  }

  DeviceIntegrationService service(runtime::Duration link_wait = 30s) {
    DeviceIntegrationService::Areas areas;
    areas.wifi = std::make_shared<WifiLinkCommands>(options(link_wait));
    return DeviceIntegrationService(std::move(areas));
  }

  CommandContext context() const { return CommandContext{app_, "main"}; }

  std::expected<void, json> wifi_setup(DeviceIntegrationService& commands) {
    return rt_->block_on(commands.wifi_setup(context()));
  }
  runtime::JoinHandle<std::expected<void, json>> spawn_setup(DeviceIntegrationService& commands) {
    return rt_->spawn(commands.wifi_setup(context()));
  }
  json wifi_status(DeviceIntegrationService& commands) {
    auto status = rt_->block_on(commands.wifi_status(context()));
    EXPECT_TRUE(status.has_value());
    return status ? *status : json();
  }
  void wifi_teardown(DeviceIntegrationService& commands) {
    EXPECT_TRUE(rt_->block_on(commands.wifi_teardown(context())).has_value());
  }

  std::vector<SeenEvent> events() {
    EXPECT_TRUE(app_.run_on_main_thread_sync([] {}));
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  std::size_t setups_started() {
    std::lock_guard lock(gates_mutex_);
    return setups_started_;
  }
  bool home_restored() const {
    for (const auto& run : nmcli_.runs()) {
      if (run.args == std::vector<std::string>{"--terse", "connection", "up", "uuid", kHomeUuid})
        return true;
    }
    return false;
  }
  std::size_t count_commands(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& c : emulator_->commands()) n += c.starts_with(prefix) ? 1 : 0;
    return n;
  }

  testing::LogCapture logs_;
  testing::FakeNmcli nmcli_{on_home_network()};
  // What the runtime's tasks and the event listeners write: declared before the runtime and the
  // program, so it outlives their last callback when a test ends.
  std::mutex gates_mutex_;
  std::vector<std::shared_ptr<runtime::Notify>> gates_;
  std::size_t setups_started_ = 0;
  bool fail_setup_ = false;
  std::mutex events_mutex_;
  std::vector<SeenEvent> events_;
  std::shared_ptr<runtime::Runtime> rt_;
  std::unique_ptr<shell::HeadlessRun> run_;
  shell::AppHandle app_;
  WifiTransferManager manager_;
  platform::ble::sim::SimBle sim_;
  platform::ble::BlePlatform ble_;
  std::shared_ptr<testing::recorder::RecorderEmulator> emulator_;
  std::string description_id_ = testing::recorder::RecorderDescription{}.id;
  std::shared_ptr<SyncManager> link_;
  Answer answer_ = Answer::link;
  std::vector<tavio::quorvelle::Reply<std::shared_ptr<SyncManager>>> held_replies_;
  std::shared_ptr<platform::wlan::NmcliWlan> wlan_;
  wifi::WifiLinkSettings settings_ = wifi::WifiLinkSettings::builtin();
};

TEST_F(WifiLinkCommandsTest, WithoutTheDevicesLinkTheSetUpFailsBeforeItsFirstEvent) {
  auto commands = service(200ms);
  // No device plugin at all.
  EXPECT_EQ(wifi_setup(commands), std::unexpected(json("DeviceNotConnected")));
  EXPECT_EQ(manager_.generation()->load(), 1u);

  struct Case {
    Answer answer;
    json rejection;
  };
  const Case cases[] = {
      {Answer::not_connected, json{{"Ble", "connection error: NOT_CONNECTED"}}},
      // The device manager's link request is bounded.
      {Answer::never, json{{"Ble", "internal error: DEVICE_MANAGER_ACTOR_UNRESPONSIVE"}}},
  };
  start(Answer::not_connected);
  for (const auto& c : cases) {
    answer_ = c.answer;
    EXPECT_EQ(wifi_setup(commands), std::unexpected(c.rejection));
  }
  EXPECT_EQ(setups_started(), 0u);
  EXPECT_EQ(events(), std::vector<SeenEvent>{});
  EXPECT_EQ(wifi_status(commands), (json{{"status", 0}}));
}

TEST_F(WifiLinkCommandsTest, SetsUpReportsAndTearsDownBackToTheHomeNetwork) {
  start();
  auto commands = service();
  EXPECT_EQ(wifi_status(commands), (json{{"status", 0}}));
  EXPECT_TRUE(wifi_setup(commands).has_value());
  EXPECT_EQ(wifi_status(commands), (json{{"status", 2}}));
  EXPECT_TRUE(manager_.active()->load());
  EXPECT_TRUE(logs_.contains("[WifiTransferManager] activated"));

  wifi_teardown(commands);
  EXPECT_EQ(wifi_status(commands), (json{{"status", 0}}));
  EXPECT_FALSE(manager_.active()->load());
  EXPECT_EQ(count_commands("APP&WIFIC"), 1u);
  EXPECT_TRUE(home_restored());

  // Nothing held: the teardown still tells the pages, and so does the transport choice's.
  wifi_teardown(commands);
  WifiLinkTeardown link_teardown(app_, manager_);
  rt_->block_on(link_teardown.teardown());
  EXPECT_EQ(manager_.generation()->load(), 4u);
  EXPECT_EQ(count_commands("APP&WIFIC"), 1u);
  const std::vector<SeenEvent> want = {
      {"wifi:setup_started", json::object()}, {"wifi:connected", {{"ssid", "Quorvelle-0001"}}},
      {"wifi:disconnected", json::object()},  {"wifi:disconnected", json::object()},
      {"wifi:disconnected", json::object()},
  };
  EXPECT_EQ(events(), want);
}

TEST_F(WifiLinkCommandsTest, OfOverlappingSetUpsOnlyTheLaterInstallsItsLink) {
  start();
  auto commands = service();
  auto first_gate = gate();
  auto second_gate = gate();
  auto first = spawn_setup(commands);
  ASSERT_TRUE(testing::eventually([&] { return setups_started() == 1; }));
  auto second = spawn_setup(commands);
  ASSERT_TRUE(testing::eventually([&] { return setups_started() == 2; }));

  second_gate->notify_one();
  auto later = rt_->block_on(second.join());
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->has_value());
  first_gate->notify_one();
  auto earlier = rt_->block_on(first.join());
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, std::unexpected(json{{"Transfer", "WiFi setup cancelled"}}));
  EXPECT_TRUE(logs_.contains(
      "[WifiTransferManager] setup cancelled \u2014 generation changed during setup"));

  // The later link stays; the earlier one let go of its data connection only.
  EXPECT_EQ(wifi_status(commands), (json{{"status", 2}}));
  EXPECT_TRUE(manager_.active()->load());
  EXPECT_EQ(count_commands("APP&WIFIC"), 0u);
  EXPECT_TRUE(nmcli_.runs().empty());
  std::size_t connected = 0;
  for (const auto& event : events()) connected += event.name == "wifi:connected" ? 1 : 0;
  EXPECT_EQ(connected, 2u);

  // A set-up while a link is held replaces it, again without a teardown.
  EXPECT_TRUE(wifi_setup(commands).has_value());
  EXPECT_EQ(wifi_status(commands), (json{{"status", 2}}));
  EXPECT_EQ(count_commands("APP&WIFIC"), 0u);
  EXPECT_TRUE(nmcli_.runs().empty());
}

TEST_F(WifiLinkCommandsTest, ATeardownDuringASetUpCancelsItAndItsLinkIsTornDown) {
  start();
  auto commands = service();
  auto held = gate();
  auto setup = spawn_setup(commands);
  ASSERT_TRUE(testing::eventually([&] { return setups_started() == 1; }));
  wifi_teardown(commands);
  EXPECT_EQ(wifi_status(commands), (json{{"status", 0}}));

  held->notify_one();
  auto outcome = rt_->block_on(setup.join());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, std::unexpected(json{{"Transfer", "WiFi setup cancelled"}}));
  EXPECT_EQ(wifi_status(commands), (json{{"status", 0}}));
  EXPECT_FALSE(manager_.active()->load());
  // No newer set-up will use the hotspot: the computer goes back to its own network.
  EXPECT_EQ(count_commands("APP&WIFIC"), 1u);
  EXPECT_TRUE(home_restored());

  // A device side that fails instead: its own text, and "wifi:setup_failed".
  fail_setup_ = true;
  auto failing = gate();
  auto failed_setup = spawn_setup(commands);
  ASSERT_TRUE(testing::eventually([&] { return setups_started() == 2; }));
  wifi_teardown(commands);
  failing->notify_one();
  auto failed = rt_->block_on(failed_setup.join());
  ASSERT_TRUE(failed.has_value());
  const std::string reason =
      QuorvelleError::wifi_setup_failed("join_hotspot", "no hotspot").display();
  EXPECT_EQ(*failed, std::unexpected(json{{"Transfer", reason}}));
  EXPECT_EQ(events().back(), (SeenEvent{"wifi:setup_failed", {{"reason", reason}}}));
  EXPECT_EQ(wifi_status(commands), (json{{"status", 0}}));
  EXPECT_FALSE(manager_.active()->load());
}

TEST_F(WifiLinkCommandsTest, StatusFollowsADownloadThatHasTheLinkOut) {
  testing::recorder::RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", testing::recorder::Bytes(40'000, 7)});
  start(Answer::link, description);
  auto commands = service();
  EXPECT_EQ(wifi_status(commands), (json{{"status", 0}}));
  ASSERT_TRUE(wifi_setup(commands).has_value());
  EXPECT_EQ(wifi_status(commands), (json{{"status", 2}}));

  emulator_->cut_wifi_transfer({testing::recorder::WifiCut::Kind::stall, 1000});
  auto transfer = rt_->block_on(open_wifi_transfer(manager_));
  ASSERT_TRUE(transfer.has_value());
  testing::TempDir dir;
  auto [tx, rx] = runtime::mpsc::channel<TransferProgress>(4);
  auto download = rt_->spawn(
      (*transfer)->download_file("20240105", "REC0001.mp3", dir.path() / "a.mp3", tx, 40'000));
  EXPECT_TRUE(testing::eventually([&] { return wifi_status(commands) == json{{"status", 0}}; }));
  download.abort();
  (void)rt_->block_on(download.join());
  EXPECT_TRUE(testing::eventually([&] { return wifi_status(commands) == json{{"status", 2}}; }));
}

TEST_F(WifiLinkCommandsTest, ASetUpWakesABulkDownloadOverBluetoothOnly) {
  start();
  testing::TempDir dir;
  auto opened = storage::SyncStorage::open(dir.path() / "sync.db");
  ASSERT_TRUE(opened.has_value());
  auto sync = setup_sync_storage(std::move(opened->storage), std::nullopt);
  ASSERT_TRUE(app_.manage(sync));
  auto commands = service();

  struct Case {
    const char* name;
    RunSlot::State state;
    TransferTransport transport;
    bool woken;
  };
  const Case cases[] = {
      {"running over Bluetooth LE", RunSlot::State::running, TransferTransport::Ble, true},
      {"running over USB", RunSlot::State::running, TransferTransport::Usb, false},
      {"running over Wi-Fi", RunSlot::State::running, TransferTransport::Wifi, false},
      {"starting", RunSlot::State::starting, TransferTransport::Ble, false},
  };
  for (const auto& c : cases) {
    auto handle = std::make_shared<BulkRunHandle>("user", "serial", c.transport);
    rt_->block_on([&]() -> awaitable<void> {
      auto slot = co_await sync->run_slot.lock();
      slot->state = c.state;
      slot->handle = c.state == RunSlot::State::running ? handle : nullptr;
    }());
    ASSERT_TRUE(wifi_setup(commands).has_value()) << c.name;
    // Only the woken download fetches its file again with the request the recorder holds; on
    // any other link the first download asks for its file.
    const bool skips_request = rt_->block_on([&]() -> awaitable<bool> {
      auto slot = co_await manager_.downloader()->lock();
      co_return slot->has_value() && (*slot)->first_download_after_switch();
    }());
    EXPECT_EQ(skips_request, c.woken) << c.name;
    // One stored wake-up at most: the second wait finds none.
    int wakes = 0;
    for (int i = 0; i < 2; ++i) wakes += handle->transport_change->pending().try_recv() ? 1 : 0;
    EXPECT_EQ(wakes, c.woken ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
