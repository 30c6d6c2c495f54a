// The installed update body behind the device manager's start and cancel requests: a picked
// image runs into the recorder emulator, a second start is refused while one runs, and a
// cancelled update ends as not retryable, on virtual time.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/actor/owned_task.h"
#include "plugins/quorvelle/ota/firmware_update.h"
#include "runtime/oneshot.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

struct OtaSinkLog {
  mutable std::mutex mu;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu);
    return events;
  }
};

class LoggingSink final : public OtaEventSink {
 public:
  explicit LoggingSink(std::shared_ptr<OtaSinkLog> log) : log_(std::move(log)) {}
  void emit_state(OtaStatePayload payload) override {
    log_->add(std::string(ota_status_name(payload.status)) + " " +
              std::to_string(payload.transferred_bytes));
  }
  void emit_completed(OtaCompletedPayload) override { log_->add("completed"); }
  void emit_failed(OtaFailedPayload payload) override {
    log_->add("failed " + payload.error_code + (payload.retryable ? " retryable" : " final"));
  }

 private:
  std::shared_ptr<OtaSinkLog> log_;
};

class InstalledUpdateTest : public ActorLinkFixture {
 protected:
  ~InstalledUpdateTest() override {
    loop_.abort();
    rt_.block_on(runtime::sleep(1ms));
  }

  void connect_and_run() {
    start();
    manager_->set_ota_coordinator_for_test(
        ota::firmware_update_body(ota::FirmwareCacheSettings{dir_.path() / "firmware"}));
    ASSERT_TRUE(connect(fallback_code()).has_value());
    loop_ = OwnedTask(rt_.spawn([manager = manager_.get(), queue = std::move(*queue_)]() mutable
                                -> awaitable<void> { co_await manager->run(std::move(queue)); }));
    wait(10ms);
  }
  void wait(runtime::Duration d) { rt_.block_on(runtime::sleep(d)); }

  template <typename Make>
  std::expected<void, QuorvelleError> ask(Make make) {
    auto [tx, rx] = runtime::oneshot::channel<std::expected<void, QuorvelleError>>();
    DeviceManagerCommand message = make(std::move(tx));
    EXPECT_TRUE(queue_tx_->try_send(std::move(message)).has_value());
    auto reply = rt_.block_on(rx.recv());
    if (!reply) return std::unexpected(QuorvelleError::internal("no reply"));
    return std::move(*reply);
  }
  std::expected<void, QuorvelleError> start_update(std::size_t image_size,
                                                   std::shared_ptr<OtaSinkLog> log) {
    const auto path = dir_.write_file("image-" + std::to_string(image_size) + ".bin",
                                      std::string(image_size, 'Q'));
    return ask([&](Reply<void> reply) -> DeviceManagerCommand {
      return command::StartFirmwareUpdate{{FirmwareSource::LocalFile{path.string()}},
                                          std::make_unique<LoggingSink>(log),
                                          std::move(reply)};
    });
  }
  std::expected<void, QuorvelleError> cancel_update() {
    return ask([](Reply<void> reply) -> DeviceManagerCommand {
      return command::CancelFirmwareUpdate{std::move(reply)};
    });
  }

  testing::TempDir dir_;
  OwnedTask loop_;
};

TEST_F(InstalledUpdateTest, APickedImageRunsToCompletionAndTheNextIsCancelled) {
  connect_and_run();
  auto completed = std::make_shared<OtaSinkLog>();
  ASSERT_TRUE(start_update(20'000, completed).has_value());
  wait(6s);
  auto events = completed->all();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "starting 0");
  EXPECT_EQ(events[1], "transferring 0");
  EXPECT_EQ(events[events.size() - 2], "finalizing 20000");
  EXPECT_EQ(events.back(), "completed");
  EXPECT_EQ(count_of("APP&OT&OVER"), 1u);
  EXPECT_EQ(mentions("[OTA] Completed: 20000 bytes in "), 1u);
  EXPECT_TRUE(logged("[Quorvelle] OTA completed — scheduling post-OTA disconnect"));

  // About 41 s of frames: long enough to be refused a second start and to be cancelled.
  auto cancelled = std::make_shared<OtaSinkLog>();
  ASSERT_TRUE(start_update(200'000, cancelled).has_value());
  EXPECT_EQ(start_update(2'000, std::make_shared<OtaSinkLog>()).error().kind(),
            QuorvelleError::Kind::OtaAlreadyActive);
  wait(2s);
  ASSERT_TRUE(cancel_update().has_value());
  EXPECT_EQ(cancel_update().error(), QuorvelleError::internal("NO_OTA_ACTIVE"));
  wait(2s);
  events = cancelled->all();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "starting 0");
  EXPECT_EQ(events.back(), "failed OTA_CANCELLED final");
  EXPECT_EQ(count_of("APP&OT&OVER"), 1u);
  EXPECT_TRUE(logged("[Quorvelle] OTA failed — normal operations resumed"));
}

}  // namespace
}  // namespace tavio::quorvelle
