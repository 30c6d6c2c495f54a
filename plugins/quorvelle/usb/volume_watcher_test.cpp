/*
 * Tests three layers: the state channel by itself, the watcher fed by hand, and the whole path
 * from a mount table to the emitted UI events. The last two run on virtual time, so that a
 * debounce can be compared to the exact second. The fixture holds the raw sender and the set of
 * present roots; its tests change those and read the outcome through next(), where nullopt also
 * serves to show that nothing was sent.
 */
#include "plugins/quorvelle/usb/volume_watcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "plugins/quorvelle/usb/forward_volume_events.h"
#include "plugins/quorvelle/usb/volume_channel.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace volumes = platform::volumes;
using EventKind = UsbVolumeEvent::Kind;

// State and refusals are kept apart: publishing leaves last_access_denied empty, and a second
// refusal replaces the first instead of queueing behind it.
TEST(UsbVolumeChannelTest, SnapshotsReceiversAndTheLastRefusal) {
  UsbVolumeManager manager;
  auto& channel = manager.channel();
  EXPECT_EQ(channel.snapshot(), UsbVolumeState{});

  auto early = channel.new_receiver();
  EXPECT_FALSE(*early.has_changed());  // nothing published yet: it waits
  channel.publish(true, "/media/a");
  channel.publish(true, "/media/a");  // the same state still counts as a change
  EXPECT_TRUE(*early.has_changed());
  // A busy receiver sees only the latest value.
  channel.publish(false, std::nullopt);
  // Reading through borrow_and_update marks the value as seen, which is why has_changed turns
  // false on the next line.
  EXPECT_EQ(early.borrow_and_update(), UsbVolumeState{});
  EXPECT_FALSE(*early.has_changed());

  // Made after a publish, a receiver reports the change at once.
  auto late = channel.new_receiver();
  EXPECT_TRUE(*late.has_changed());
  EXPECT_EQ(channel.snapshot(), UsbVolumeState{});

  EXPECT_FALSE(channel.last_access_denied().has_value());
  channel.record_access_denied({"/media/a", "Removable", 13});
  channel.record_access_denied({"/media/b", std::nullopt, std::nullopt});
  EXPECT_EQ(channel.last_access_denied(),
            (UsbAccessDenied{"/media/b", std::nullopt, std::nullopt}));
}

// The watcher fed by hand, on virtual time; "present" roots pass the confirmation.
class VolumeWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = runtime::mpsc::channel<UsbVolumeEvent>(16);
    raw_.emplace(std::move(sender));
    VolumeWatcherOptions options;
    // The watcher's coroutine calls this while the test may be changing the set, hence the mutex
    // on both sides.
    options.confirm = [this](const fs::path& root) {
      std::lock_guard lock(mutex_);
      return present_.contains(root);
    };
    // Only the receiving end is filled in; the other member stays empty because no polling task
    // stands behind this stream.
    watcher_.emplace(VolumeWatcher::start(rt_, volumes::VolumePoller{std::move(receiver), {}},
                                          std::move(options)));
  }

  // ASSERT_TRUE leaves only this helper, not the calling test: a full or closed channel is
  // reported as a failure, and the test then runs on.
  void feed(UsbVolumeEvent event) { ASSERT_TRUE(raw_->try_send(std::move(event)).has_value()); }
  void set_present(const fs::path& root, bool present) {
    std::lock_guard lock(mutex_);
    if (present) {
      present_.insert(root);
    } else {
      present_.erase(root);
    }
  }

  // The next confirmed event within `limit` of virtual time, if any.
  std::optional<UsbVolumeEvent> next(runtime::Duration limit = 10s) {
    // The outer value is missing when the limit passes, the inner one when the stream has ended.
    // Both become nullopt here, so a test that has to tell them apart reads the receiver itself.
    auto event = rt_.block_on(runtime::timeout(limit, watcher_->events().recv()));
    if (!event || !*event) return std::nullopt;
    return std::move(**event);
  }

  static UsbVolumeEvent denied(const char* root) {
    return {EventKind::AccessDenied, root, "Removable", 13};
  }

  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  std::mutex mutex_;
  std::set<fs::path> present_;
  std::optional<runtime::mpsc::Sender<UsbVolumeEvent>> raw_;
  std::optional<VolumeWatcher> watcher_;
};

TEST_F(VolumeWatcherTest, AMountIsConfirmedAfterTheDebounceAndItsUnmountFollows) {
  set_present("/media/rec", true);
  const auto started = rt_.now();
  feed(UsbVolumeEvent::mounted("/media/rec"));
  EXPECT_EQ(next(), UsbVolumeEvent::mounted("/media/rec"));
  // The whole delay is the debounce; neither the channel nor the confirmation adds virtual time.
  EXPECT_EQ(rt_.now() - started, 2s);
  // Compared component by component.
  feed(UsbVolumeEvent::unmounted("/media//rec"));
  EXPECT_EQ(next(), UsbVolumeEvent::unmounted("/media//rec"));
}

TEST_F(VolumeWatcherTest, AVolumeGoneDuringTheDebounceIsNeverPublishedNorItsUnmount) {
  feed(UsbVolumeEvent::mounted("/media/brief"));  // not present when the debounce ends
  feed(UsbVolumeEvent::unmounted("/media/brief"));
  feed(UsbVolumeEvent::unmounted("/media/never-seen"));
  // The default limit of 10 s is well past the 2 s debounce, so nullopt means that all three
  // events were dropped, not that one is still pending.
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(VolumeWatcherTest, TheLaterOfTwoVolumesIsTheConfirmedOne) {
  set_present("/media/a", true);
  set_present("/media/b", true);
  // All four events are queued at once but handled in turn: /media/a is confirmed at 2 s and
  // /media/b at 4 s, so the watcher already remembers /media/b when it reads the first unmount.
  feed(UsbVolumeEvent::mounted("/media/a"));
  feed(UsbVolumeEvent::mounted("/media/b"));
  feed(UsbVolumeEvent::unmounted("/media/a"));  // no longer the confirmed one: dropped
  feed(UsbVolumeEvent::unmounted("/media/b"));
  EXPECT_EQ(next(), UsbVolumeEvent::mounted("/media/a"));
  EXPECT_EQ(next(), UsbVolumeEvent::mounted("/media/b"));
  EXPECT_EQ(next(), UsbVolumeEvent::unmounted("/media/b"));
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(VolumeWatcherTest, ARefusalDuringADebounceFollowsItAndTheStreamsEndTogether) {
  set_present("/media/a", true);
  feed(denied("/media/x"));
  // A limit of 1 ms is far below the debounce, so a refusal that was held back would fail here.
  EXPECT_EQ(next(1ms), denied("/media/x"));  // passes straight on when nothing debounces
  const auto started = rt_.now();
  feed(UsbVolumeEvent::mounted("/media/a"));
  feed(denied("/media/y"));
  EXPECT_EQ(next(), UsbVolumeEvent::mounted("/media/a"));
  EXPECT_EQ(next(), denied("/media/y"));
  EXPECT_EQ(rt_.now() - started, 2s);
  // Dropping the only raw sender ends the poller's stream. The coroutine then leaves its loop and
  // releases its own sender, which closes events().
  raw_.reset();
  auto end = rt_.block_on(runtime::timeout(1s, watcher_->events().recv()));
  // The outer value shows that the wait ended before its limit, the empty inner one that the
  // stream is closed.
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

// The whole road on real folders: mount table -> poller -> watcher -> channel and UI events.
TEST(UsbVolumePipelineTest, ARecorderVolumeOnUsbIsPublishedAndAFixedOneWithRecordIsNot) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  testing::TempDir dir;
  fs::create_directories(dir.path() / "stick/RECORD");
  fs::create_directories(dir.path() / "disk/RECORD");
  fs::create_directories(dir.path() / "locked/RECORD");
  // All three volumes have a RECORD folder on disk, so the folder cannot be what keeps the fixed
  // one out of the events. The table is shared with the poller's callback, because the test
  // empties it later while the poller is running.
  auto table = std::make_shared<std::string>(
      "/dev/sda2 " + (dir.path() / "disk").string() + " ext4 rw 0 0\n" + "/dev/sdb1 " +
      (dir.path() / "stick").string() + " vfat rw 0 0\n" + "/dev/sdc1 " +
      (dir.path() / "locked").string() + " vfat rw 0 0\n");
  auto table_mutex = std::make_shared<std::mutex>();

  volumes::VolumePollerOptions options;
  options.mount_source = [table, table_mutex]() -> std::expected<std::string, std::error_code> {
    std::lock_guard lock(*table_mutex);
    return *table;
  };
  options.device_facts = [](const volumes::MountEntry& entry) {
    return entry.device == "/dev/sda2" ? volumes::DriveType::Fixed : volumes::DriveType::Removable;
  };
  options.probes = record_volume_probes();
  // Root ignores permissions: the refusal comes through the probe seam.
  const auto locked = dir.path() / "locked";
  // The init-capture copies the existing probe before the assignment replaces it, so `inner` is
  // the real probe and not this lambda calling itself.
  options.probes.probe_root = [inner = options.probes.probe_root, locked](const fs::path& root) {
    if (root == locked) {
      return volumes::RootProbe{volumes::RootProbe::Outcome::AccessDenied,
                                std::make_error_code(std::errc::permission_denied)};
    }
    return inner(root);
  };

  auto manager = std::make_shared<UsbVolumeManager>();
  auto emitted = std::make_shared<std::vector<std::pair<std::string, nlohmann::json>>>();
  auto emitted_mutex = std::make_shared<std::mutex>();
  auto watcher = VolumeWatcher::start(rt, volumes::start_volume_poller(rt, 16, std::move(options)));
  auto forwarding = rt.spawn(
      forward_usb_volume_events(std::move(watcher), manager,
                                [emitted, emitted_mutex](std::string_view name, nlohmann::json p) {
                                  std::lock_guard lock(*emitted_mutex);
                                  emitted->emplace_back(std::string(name), std::move(p));
                                }));
  auto count = [&] {
    std::lock_guard lock(*emitted_mutex);
    return emitted->size();
  };

  // First pass at 2 s, then the 2 s debounce; the refusal waits behind it.
  rt.block_on(runtime::sleep(3900ms));
  EXPECT_EQ(count(), 0u);
  // The two sleeps bracket the 4 s mark: nothing has been emitted at 3.9 s, and by 4.1 s both the
  // mount and the refusal queued behind it are there.
  rt.block_on(runtime::sleep(200ms));
  ASSERT_EQ(count(), 2u);
  const auto stick = (dir.path() / "stick").string();
  EXPECT_EQ((*emitted)[0], (std::pair<std::string, nlohmann::json>{"quorvelle:usb_volume_mounted",
                                                                   {{"mountPath", stick}}}));
  // The osError comes from the permission_denied code made by the probe above, which is EACCES, 13
  // on Linux.
  EXPECT_EQ((*emitted)[1],
            (std::pair<std::string, nlohmann::json>{
                "quorvelle:usb_access_denied",
                {{"mountPath", locked.string()}, {"osError", 13}, {"driveType", "Removable"}}}));
  EXPECT_EQ(manager->channel().snapshot(), (UsbVolumeState{true, stick}));
  EXPECT_EQ(manager->channel().last_access_denied(),
            (UsbAccessDenied{locked.string(), "Removable", 13}));

  {
    std::lock_guard lock(*table_mutex);
    table->clear();
  }
  // Long enough to take in another pass over the emptied table. An unmount is not debounced, so no
  // further 2 s are needed.
  rt.block_on(runtime::sleep(2100ms));
  // The unmount, then the cleared refusal, which the watcher drops.
  ASSERT_EQ(count(), 3u);
  EXPECT_EQ((*emitted)[2], (std::pair<std::string, nlohmann::json>{"quorvelle:usb_volume_unmounted",
                                                                   {{"mountPath", stick}}}));
  EXPECT_EQ(manager->channel().snapshot(), UsbVolumeState{});
  forwarding.abort();
}

}  // namespace
}  // namespace tavio::quorvelle
