// The recorder's USB volume in the real program: a simulated mount table (TAVIO_SIM_MOUNTS)
// that the test edits makes a temporary folder appear as a USB stick ("x-removable") and go
// away again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace fs = std::filesystem;

// Replaced in one step, so the program never reads half a table.
void write_mounts(const tavio::testing::TempDir& dir, const std::string& text) {
  const auto staged = dir.write_file("mounts.new", text);
  fs::rename(staged, dir / "mounts");
}

TEST(UsbVolumeBlackBox, AMountedRecorderVolumeIsAnnouncedAndItsRemovalToo) {
  tavio::testing::TempDir dir;
  fs::create_directories(dir / "stick/RECORD/REC");
  fs::create_directories(dir / "data/RECORD");
  const auto stick = (dir / "stick").string();
  // A fixed disk is never taken for the recorder, whatever its root holds.
  write_mounts(dir, "/dev/nvme0n1p2 " + (dir / "data").string() + " ext4 rw 0 0\n");
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_MOUNTS", (dir / "mounts").string()}}});
  EXPECT_TRUE(tavio.wait_event("quorvelle:usb_volume_mounted", 5s).is_null());

  write_mounts(dir, "/dev/nvme0n1p2 " + (dir / "data").string() + " ext4 rw 0 0\n/dev/sdb1 " +
                        stick + " vfat rw,x-removable 0 0\n");
  EXPECT_EQ(tavio.wait_event("quorvelle:usb_volume_mounted", 10s), (json{{"mountPath", stick}}));

  fs::remove(dir / "mounts");
  EXPECT_EQ(tavio.wait_event("quorvelle:usb_volume_unmounted", 10s), (json{{"mountPath", stick}}));
  EXPECT_TRUE(tavio.wait_event("quorvelle:usb_volume_mounted", 3s).is_null());
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
