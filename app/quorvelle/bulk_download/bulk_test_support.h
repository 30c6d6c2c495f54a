#pragma once
// Stand-ins shared by the bulk download's tests: a device manager that records what it is asked
// and when (on the run time's clock), an event recorder, openers, link teardowns, a Wi-Fi link,
// a USB volume channel, and a run context over a real store in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/quorvelle/bulk_download/recorded_events_for_test.h"
#include "app/quorvelle/bulk_download/run_context.h"
#include "runtime/clock.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/transfer/fake_transfer.h"

// ASSERT_TRUE for coroutine bodies (gtest's own uses `return`).
#define CO_ASSERT_TRUE(condition)                    \
  do {                                               \
    if (!(condition)) {                              \
      ADD_FAILURE() << "expected true: " #condition; \
      co_return;                                     \
    }                                                \
  } while (0)

namespace tavio::app::quorvelle::test {

using namespace std::chrono_literals;

// The messages logged under the bulk download's targets (any below it).
inline std::vector<std::string> bulk_lines(const tavio::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& record : logs.records()) {
    if (record.target.starts_with("app::quorvelle::bulk_download")) out.push_back(record.message);
  }
  return out;
}

// "what @ seconds" lines, in the order things happened.
class Timeline {
 public:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(runtime::now() - start_);
    entries_.push_back(what + " @" + std::to_string(at.count()));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Set when the run time is there (the clock is the run time's).
  void restart() { start_ = runtime::now(); }

 private:
  mutable std::mutex mutex_;
  runtime::TimePoint start_{};
  std::vector<std::string> entries_;
};

class FakeDeviceManager final : public DeviceManagerAccess {
 public:
  explicit FakeDeviceManager(Timeline& timeline) : timeline_(timeline) {}

  DeviceRecordingState recording = DeviceRecordingState::Idle;
  std::optional<std::string> serial;           // the device state's serial
  std::optional<std::string> link_mode_error;  // every link-mode request fails with it
  runtime::Duration link_mode_delay{};
  runtime::Duration bulk_flag_delay{};

  DeviceRecordingState recording_state() const override { return recording; }
  std::optional<std::string> device_serial() const override { return serial; }
  boost::asio::awaitable<std::expected<void, std::string>> request_link_mode(
      LinkMode mode) override {
    const std::string name(tavio::quorvelle::ble::link_mode_name(mode));
    co_await runtime::sleep(link_mode_delay);
    timeline_.note("link_mode " + name);
    if (link_mode_error) co_return std::unexpected(*link_mode_error);
    co_return std::expected<void, std::string>{};
  }
  boost::asio::awaitable<void> request_for_bulk_download(bool active) override {
    co_await runtime::sleep(bulk_flag_delay);
    timeline_.note(std::string("bulk_sync ") + (active ? "true" : "false"));
  }
  boost::asio::awaitable<std::expected<std::shared_ptr<tavio::quorvelle::SyncManager>, std::string>>
  request_sync_manager() override {
    co_return std::shared_ptr<tavio::quorvelle::SyncManager>{};
  }

 private:
  Timeline& timeline_;
};

class FakeLinkTeardown final : public LinkTeardown {
 public:
  FakeLinkTeardown(Timeline& timeline, runtime::Duration delay = {})
      : timeline_(timeline), delay_(delay) {}
  boost::asio::awaitable<bool> is_active() override { co_return false; }
  boost::asio::awaitable<void> teardown() override {
    co_await runtime::sleep(delay_);
    timeline_.note("teardown");
  }

 private:
  Timeline& timeline_;
  runtime::Duration delay_;
};

class FakeOpener final : public TransferOpener {
 public:
  explicit FakeOpener(std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError> answer)
      : answer_(std::move(answer)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>> open()
      override {
    ++opened;
    co_return answer_;
  }
  int opened = 0;

 private:
  std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError> answer_;
};

class FakeWifiLink final : public WifiLink {
 public:
  explicit FakeWifiLink(Timeline& timeline) : timeline_(timeline) {}
  boost::asio::awaitable<void> teardown_wifi() override {
    timeline_.note("teardown_wifi");
    co_return;
  }

 private:
  Timeline& timeline_;
};

// A store in a temporary folder and a context whose seams are the fakes above.
struct RunFixture {
  tavio::testing::TempDir dir{"bulk-download"};
  Timeline timeline;
  RecordedEvents events;
  std::shared_ptr<FakeDeviceManager> device_manager = std::make_shared<FakeDeviceManager>(timeline);
  bool has_device_manager = true;
  std::shared_ptr<QuorvelleSyncState> state;

  RunFixture() {
    auto opened = storage::SyncStorage::open(dir.path() / "sync_tracking.db");
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      std::abort();
    }
    state = setup_sync_storage(std::move(opened->storage), std::nullopt);
  }

  BulkRunContext context(TransferTransport kind = TransferTransport::Ble, std::uint64_t run_id = 0,
                         std::shared_ptr<LinkTeardown> session = nullptr) {
    BulkRunContext c;
    c.user_id = "user-1";
    c.device_serial = "QV-1";
    c.transport_session = session ? session : std::make_shared<NoLinkTeardown>();
    c.sync_state = state;
    c.transfer_kind = kind;
    c.app_data_dir = dir.path();
    c.handle = std::make_shared<BulkRunHandle>("user-1", "QV-1", kind);
    c.run_id = run_id;
    c.events = events.sink();
    c.device_manager = [this]() -> std::shared_ptr<DeviceManagerAccess> {
      return has_device_manager ? device_manager : nullptr;
    };
    return c;
  }
};

}  // namespace tavio::app::quorvelle::test
