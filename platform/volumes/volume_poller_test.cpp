/*
 * Checks how mounted volumes are found and reported, from the text of a mount table up to the
 * events a running poller sends. The first tests call single steps: parsing the table, telling a
 * device's type from a small sysfs tree or from mount options, and choosing the mounts worth
 * probing. The poller tests then put a scripted machine behind the poller's options, change its
 * table or its answers between passes, and compare the events one pass at a time. Time is virtual
 * there, so seconds pass by advancing the runtime's clock, and the script must be changed before
 * the pass that should see it.
 */
#include "platform/volumes/volume_poller.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/temp_dir.h"
#include "testing/time_bounds.h"

namespace tavio::platform::volumes {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = UsbVolumeEvent::Kind;

TEST(MountTableTest, ReadsFieldsWithTheirOctalEscapes) {
  // The parser sees \040 and \134, the octal codes of a space and a backslash. The line of two
  // words has too few fields and the blank one has none, so six lines give four entries.
  const auto entries = parse_mount_table(
      "/dev/sdb1 /media/ann/REC\\040ORDER vfat rw 0 0\n"
      "tmpfs /run/a\\134b tmpfs rw 0 0\n"
      "short line\n"
      "\n"
      "/dev/sdc1 /mnt/odd\\04 ext4 rw 0 0\n"
      "/dev/sdd1 /mnt/big\\777 ext4 rw 0 0\n");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (MountEntry{"/dev/sdb1", "/media/ann/REC ORDER", "vfat", "rw"}));
  EXPECT_EQ(entries[1].mount_point, "/run/a\\b");
  // Not a full escape, or beyond a byte: kept as written.
  EXPECT_EQ(entries[2].mount_point, "/mnt/odd\\04");
  // Octal 777 is 511, above the 255 that fits in a byte.
  EXPECT_EQ(entries[3].mount_point, "/mnt/big\\777");
}

TEST(MountTableTest, AMountOverAnotherKeepsOnlyTheLastOne) {
  const auto entries = parse_mount_table(
      "/dev/sdb1 /media/x vfat rw 0 0\n/dev/sda2 /home ext4 rw 0 0\n/dev/sdc1 /media/x ext4 rw 0 "
      "0\n");
  ASSERT_EQ(entries.size(), 2u);
  // The survivor takes the place of the later line, so /home, listed between the two mounts on
  // /media/x, now comes first.
  EXPECT_EQ(entries[0].mount_point, "/home");
  EXPECT_EQ(entries[1], (MountEntry{"/dev/sdc1", "/media/x", "ext4", "rw"}));
}

// The kernel resolves "//run/x" and "/run/x/" to the folder "/run/x": a file in the table's
// format may spell one mount point several ways, and a mount over it still hides it.
TEST(MountTableTest, OneFolderSpelledTwoWaysIsOneMountPoint) {
  const auto entries = parse_mount_table(
      "/dev/sdb1 /run/x vfat rw 0 0\n/dev/sdc1 //run//x/ ext4 rw 0 0\n/dev/sda1 // ext4 rw 0 0\n"
      "/dev/sdd1 /media/y/ vfat rw 0 0\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (MountEntry{"/dev/sdc1", "/run/x", "ext4", "rw"}));
  // The root must stay "/": dropping trailing slashes without this exception would leave an empty
  // path.
  EXPECT_EQ(entries[1].mount_point, "/");
  EXPECT_EQ(entries[2].mount_point, "/media/y");
}

// The poller reads the table every two seconds: a table of tens of thousands of mounts (many
// of them over others) is read in one pass, with the same result as a few lines would give.
TEST(MountTableTest, ALongTableIsReadInOnePass) {
  constexpr int kLines = 20'000;
  std::string table;
  for (int i = 0; i < kLines; ++i) {
    // Every third line mounts over the mount point of the line before it.
    const int point = i % 3 == 2 ? i - 1 : i;
    table += "/dev/loop" + std::to_string(i) + " /mnt/p" + std::to_string(point) + " ext4 rw 0 0\n";
  }
  // Measured in the thread's CPU time, so that waiting on a busy machine does not count against
  // the bound.
  const auto started = tavio::testing::thread_cpu_time();
  const auto entries = parse_mount_table(table);
  const auto took = tavio::testing::thread_cpu_time() - started;
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kLines - kLines / 3));
  EXPECT_EQ(entries[0], (MountEntry{"/dev/loop0", "/mnt/p0", "ext4", "rw"}));
  // Line 1 lies under line 2, which takes its place after line 0.
  EXPECT_EQ(entries[1], (MountEntry{"/dev/loop2", "/mnt/p1", "ext4", "rw"}));
  EXPECT_EQ(entries[2].device, "/dev/loop3");
  // The last line has i = 19,999, and 19,999 % 3 is 1: it has a mount point of its own and nothing
  // follows to cover it.
  EXPECT_EQ(entries.back().device, "/dev/loop" + std::to_string(kLines - 1));
  EXPECT_LT(took, 3s) << "one read of the table";
}

// A small sysfs: sdb on a USB bus, sdc with the removable flag, sda neither.
class SysfsFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_disk("sda", "devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda", "0");
    add_disk("sdb", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host3/block/sdb", "0");
    add_disk("sdc", "devices/platform/mmc0/block/sdc", "1");
  }

  // Builds one disk with one partition. For "sdb" the disk's node gets the removable flag and a
  // folder sdb1, and sys/class/block/sdb1 links to that folder. The flag lies on the disk and not
  // on the partition, so a lookup by partition has to follow the link and then look one level up.
  void add_disk(const std::string& disk, const std::string& node, const std::string& removable) {
    const auto disk_node = dir_.path() / "sys" / node;
    fs::create_directories(disk_node / (disk + "1"));
    // write_file() is given names relative to the temporary folder, hence the way back from the
    // full path.
    dir_.write_file(fs::relative(disk_node / "removable", dir_.path()).string(), removable);
    dir_.write_file(fs::relative(disk_node / (disk + "1") / "partition", dir_.path()).string(),
                    "1");
    fs::create_directories(dir_.path() / "sys/class/block");
    fs::create_directory_symlink(disk_node / (disk + "1"),
                                 dir_.path() / "sys/class/block" / (disk + "1"));
    // An empty file is enough for the device node, so the test needs no real block device.
    dir_.write_file("dev/" + disk + "1", "");
  }

  // A bare name is placed in the temporary dev folder, so "sdb1" becomes a full path there.
  // Anything that starts with a slash, such as "//server/share", is passed on as written.
  DriveType type_of(const std::string& device, const std::string& fs_type = "vfat") {
    const auto path = device.starts_with('/') ? device : (dir_.path() / "dev" / device).string();
    return sysfs_device_facts(dir_.path() / "sys")(MountEntry{path, "/media/x", fs_type, ""});
  }

  testing::TempDir dir_;
};

TEST_F(SysfsFactsTest, TellsUsbAndRemovableFromFixedRemoteAndVirtual) {
  EXPECT_EQ(type_of("sdb1"), DriveType::Removable);  // USB bus, flag not set
  EXPECT_EQ(type_of("sdc1"), DriveType::Removable);  // flag set on its disk
  EXPECT_EQ(type_of("sda1"), DriveType::Fixed);
  EXPECT_EQ(type_of("server:/export", "nfs4"), DriveType::Remote);
  EXPECT_EQ(type_of("//server/share", "cifs"), DriveType::Remote);
  // Built by hand, since type_of() would turn the bare "tmpfs" into a path under dev.
  EXPECT_EQ(sysfs_device_facts(dir_.path() / "sys")(MountEntry{"tmpfs", "/media/x", "tmpfs", ""}),
            DriveType::Unknown);
  // A device without a file or a sysfs link is Unknown rather than Fixed. The difference matters
  // below a media folder, where an Unknown mount is still a candidate and a Fixed one is not.
  EXPECT_EQ(type_of((dir_.path() / "dev/absent1").string()), DriveType::Unknown);
}

TEST(SimulatedFactsTest, TheMountOptionsSayWhatIsRemovable) {
  const auto facts = simulated_device_facts();
  EXPECT_EQ(facts({"/dev/sdb1", "/tmp/a", "vfat", "rw,x-removable"}), DriveType::Removable);
  // The option has to match as a whole: a search for the text "x-removable" would also find it in
  // "x-removable-not".
  EXPECT_EQ(facts({"/dev/sdb1", "/tmp/a", "vfat", "rw,x-removable-not"}), DriveType::Fixed);
  EXPECT_EQ(facts({"/dev/sda1", "/tmp/a", "ext4", "rw"}), DriveType::Fixed);
  // A network file system stays Remote even when its options claim that it is removable.
  EXPECT_EQ(facts({"srv:/x", "/tmp/a", "nfs", "rw,x-removable"}), DriveType::Remote);
  EXPECT_EQ(facts({"tmpfs", "/tmp/a", "tmpfs", "rw"}), DriveType::Unknown);
}

TEST(VolumeCandidateTest, OnlyRemovableDevicesAndUnknownMountsUnderMediaFolders) {
  const std::vector<fs::path> media{"/media", "/run/media"};
  struct Case {
    const char* mount_point;
    DriveType type;
    bool candidate;
  };
  // "/media" is not below itself, and "/mediax/a" only shares its first letters with the folder. A
  // plain prefix comparison would accept both.
  const Case cases[] = {
      {"/srv/stick", DriveType::Removable, true},
      {"/media/ann/STICK", DriveType::Unknown, true},
      {"/run/media/ann/S", DriveType::Unknown, true},
      {"/media", DriveType::Unknown, false},
      {"/mediax/a", DriveType::Unknown, false},
      {"/media/ann/DATA", DriveType::Fixed, false},
      {"/", DriveType::Fixed, false},
      {"/media/share", DriveType::Remote, false},
      {"/proc", DriveType::Unknown, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_volume_candidate(MountEntry{"x", c.mount_point, "vfat", ""}, c.type, media),
              c.candidate)
        << c.mount_point << " " << drive_type_name(c.type);
  }
}

// A scripted machine: its mount table, each device's type and each root's answers.
class World {
 public:
  void set_table(std::string text) {
    std::lock_guard lock(mutex_);
    table_ = std::move(text);
  }
  void set_status(const fs::path& root, std::error_code error) {
    std::lock_guard lock(mutex_);
    status_[root] = error;
  }
  void set_probe(const fs::path& root, RootProbe probe) {
    std::lock_guard lock(mutex_);
    probe_[root] = probe;
  }

  // Three of the four callbacks capture this, so the World has to outlive a poller started with
  // these options.
  VolumePollerOptions options() {
    VolumePollerOptions o;
    o.mount_source = [this]() -> std::expected<std::string, std::error_code> {
      std::lock_guard lock(mutex_);
      return table_;
    };
    o.device_facts = [](const MountEntry& entry) {
      // Must come before the "/dev/" test, which "/dev/usb1" would also pass and then count as
      // Fixed.
      if (entry.device.starts_with("/dev/usb")) return DriveType::Removable;
      if (entry.device.starts_with("/dev/")) return DriveType::Fixed;
      return DriveType::Unknown;
    };
    o.probes.root_status = [this](const fs::path& root) {
      std::lock_guard lock(mutex_);
      const auto it = status_.find(root);
      // A root without a scripted status has no error, and one without a scripted probe is a
      // volume. Tests therefore name only the roots that behave differently.
      return it == status_.end() ? std::error_code{} : it->second;
    };
    o.probes.probe_root = [this](const fs::path& root) {
      std::lock_guard lock(mutex_);
      const auto it = probe_.find(root);
      return it == probe_.end() ? RootProbe{RootProbe::Outcome::Volume, {}} : it->second;
    };
    return o;
  }

 private:
  // Guards the three members below: the test changes them while the poller's callbacks may be
  // reading them on a worker thread.
  std::mutex mutex_;
  std::string table_;
  std::map<fs::path, std::error_code> status_;
  std::map<fs::path, RootProbe> probe_;
};

// Its value is EACCES, the number that denied() expects to find in the event.
const std::error_code kDenied = std::make_error_code(std::errc::permission_denied);

class VolumePollerTest : public ::testing::Test {
 protected:
  void start() { poller_ = start_volume_poller(rt_, 16, world_.options()); }

  // The events of the next pass (the poller sends them back to back).
  std::vector<UsbVolumeEvent> next_pass() {
    // One poll interval, so that the next pass falls due.
    rt_.advance(2s);
    std::vector<UsbVolumeEvent> events;
    for (;;) {
      // Silence for 100 ms ends the pass, a short gap beside the two-second interval. The outer
      // result is an error when the time ran out, and the inner one is empty when the channel is
      // closed.
      auto event = rt_.block_on(runtime::timeout(100ms, poller_->events.recv()));
      if (!event || !*event) break;
      events.push_back(std::move(**event));
    }
    return events;
  }

  static UsbVolumeEvent denied(const char* root) {
    return {Kind::AccessDenied, root, "Removable", static_cast<std::int32_t>(EACCES)};
  }

  // Members are destroyed in reverse order: the poller goes first, while the World its callbacks
  // use and the runtime it runs on still exist.
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  World world_;
  std::optional<VolumePoller> poller_;
};

TEST_F(VolumePollerTest, AVolumePresentAtStartIsReportedOnceAfterTheFirstInterval) {
  world_.set_table("/dev/usb1 /srv/rec vfat rw 0 0\n");
  start();
  // At 1.9 s the first interval has not passed. The error must be Elapsed, since a closed channel
  // would show as a value.
  EXPECT_TRUE(rt_.block_on(runtime::timeout(1900ms, poller_->events.recv())).error() ==
              runtime::Elapsed{});
  EXPECT_EQ(next_pass(), std::vector{UsbVolumeEvent::mounted("/srv/rec")});
  // The table has not changed, and the poller sends only differences from the pass before.
  EXPECT_TRUE(next_pass().empty());
  world_.set_table("");
  EXPECT_EQ(next_pass(), std::vector{UsbVolumeEvent::unmounted("/srv/rec")});
}

TEST_F(VolumePollerTest, FixedAndUnknownMountsOutsideTheMediaFoldersAreNeverTaken) {
  world_.set_table(
      "/dev/sda2 /data ext4 rw 0 0\n"            // fixed disk whose root holds RECORD
      "/dev/sda3 /media/ann/DATA ext4 rw 0 0\n"  // fixed disk, automounted
      "tmpfs /srv/tmp tmpfs rw 0 0\n"
      "gvfsd /media/ann/PHONE fuse rw 0 0\n");
  start();
  // The script answers "volume" for each of the four roots, so only the candidate rule keeps the
  // others out. /media/ann/DATA is below a media folder but Fixed, and /srv/tmp is Unknown but
  // outside of one.
  EXPECT_EQ(next_pass(), std::vector{UsbVolumeEvent::mounted("/media/ann/PHONE")});
}

TEST_F(VolumePollerTest, RefusalsAreReportedOnceAndClearedByRemovalOrByBecomingReadable) {
  world_.set_table(
      "/dev/usb1 /srv/a vfat rw 0 0\n/dev/usb2 /srv/b vfat rw 0 0\n/dev/sda4 /srv/c ext4 rw 0 0\n");
  world_.set_status("/srv/a", kDenied);
  // The refusal can come from either step: /srv/a fails the status check, while /srv/b passes it
  // and is refused by the probe. Both must give the same event.
  world_.set_probe("/srv/b", {RootProbe::Outcome::AccessDenied, kDenied});
  world_.set_status("/srv/c", kDenied);  // fixed: never reported
  start();
  EXPECT_EQ(next_pass(), (std::vector{denied("/srv/a"), denied("/srv/b")}));
  EXPECT_TRUE(next_pass().empty());

  // a becomes readable with its RECORD folder: only Mounted. b is removed: Unmounted.
  world_.set_status("/srv/a", {});
  world_.set_table("/dev/usb1 /srv/a vfat rw 0 0\n");
  // /srv/b was never reported as mounted, yet its removal sends Unmounted. That is how a receiver
  // learns that the refusal no longer stands.
  EXPECT_EQ(next_pass(),
            (std::vector{UsbVolumeEvent::mounted("/srv/a"), UsbVolumeEvent::unmounted("/srv/b")}));

  // A mounted volume that starts refusing: the refusal, then its unmount, in one pass.
  world_.set_probe("/srv/a", {RootProbe::Outcome::AccessDenied, kDenied});
  EXPECT_EQ(next_pass(), (std::vector{denied("/srv/a"), UsbVolumeEvent::unmounted("/srv/a")}));
}

TEST_F(VolumePollerTest, NonVolumesAndVanishedRootsReportNothingAndReleasingTheHandleEndsIt) {
  world_.set_table("/dev/usb1 /srv/a vfat rw 0 0\n/dev/usb2 /srv/gone vfat rw 0 0\n");
  world_.set_probe("/srv/a", {RootProbe::Outcome::NotVolume, {}});
  // An error other than a refusal: a root that vanished between the table and the check must not
  // show up as AccessDenied.
  world_.set_status("/srv/gone", std::make_error_code(std::errc::no_such_file_or_directory));
  start();
  EXPECT_TRUE(next_pass().empty());
  // Replacing the handle with an empty one releases the old one, which stops the poller and closes
  // its channel. The wait of 3 s is longer than one interval.
  poller_->handle = VolumePollerHandle();
  auto end = rt_.block_on(runtime::timeout(3s, poller_->events.recv()));
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());  // closed
}

TEST(FileMountSourceTest, AMissingFileIsAnEmptyTable) {
  testing::TempDir dir;
  const auto file = dir.write_file("mounts", "/dev/sdb1 /media/x vfat rw 0 0\n");
  EXPECT_EQ(*file_mount_source(file)(), "/dev/sdb1 /media/x vfat rw 0 0\n");
  fs::remove(file);
  // An empty table and not an error: to a poller this means that nothing is mounted.
  EXPECT_EQ(*file_mount_source(file)(), "");
  // Reads the machine's real table, whose content the test cannot know, so only success is
  // checked.
  EXPECT_TRUE(proc_mount_source()().has_value());
}

}  // namespace
}  // namespace tavio::platform::volumes
