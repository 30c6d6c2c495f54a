// A recording whose transfer takes over three minutes, on the program's BlueZ backend: the
// fake BlueZ on a system bus of the test's own (as in tests/bluez_blackbox_dbus_test.cpp) with
// the recorder emulator behind it, every notification a D-Bus signal that the program's GDBus
// thread hands on; the machine loaded as a parallel build loads it. The road and its checks:
// tests/long_transfer_road_for_test.h.

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "testing/bluez/recorder_on_bluez.h"
#include "tests/build_like_load_for_test.h"
#include "tests/long_transfer_road_for_test.h"

namespace {

using tavio::testing::HeadlessDriver;
using tavio::testing::long_road::LongTransferRoad;
namespace bluez = tavio::testing::bluez;

// The slow end of a real link: the emulator makes a request's frames when it is written, and a
// write on the fake BlueZ is answered only then, so a file of many megabytes would keep the
// write past the program's limit; a slow pace gives the long transfer with a few megabytes.
TEST(BluezLongTransferUnderLoad, SixteenMinutesAtTwentyKilobytesPerSecond) {
  // The fake BlueZ runs the emulator's replies on this run time; it outlives both.
  tavio::runtime::Runtime rt{tavio::runtime::Runtime::Options{.worker_threads = 1}};
  LongTransferRoad road;
  // 180 bytes every 9 ms: 20 KB/s; 960 s of recording take 192 s.
  constexpr int kFrameIntervalUs = 9000;
  const auto described = road.describe({960}, kFrameIntervalUs);
  ASSERT_TRUE(described) << described.error();
  ASSERT_GE(road.total_bytes / (180'000'000 / kFrameIntervalUs), 180u);
  // The program's binding code goes to a keyring of this test's own: in the run's shared one,
  // any test binding a recorder beside this long one would write over it.
  auto on_bluez = bluez::RecorderOnBluez::start(rt, *described);
  if (!on_bluez && on_bluez.error().skip) GTEST_SKIP() << on_bluez.error().why;
  ASSERT_TRUE(on_bluez.has_value()) << on_bluez.error().why;

  tavio::testing::BuildLikeLoad load;
  ASSERT_GT(load.processes(), 0u);
  road.drive(std::make_unique<HeadlessDriver>(on_bluez->program_options(road.cloud_env())),
             std::chrono::seconds(60 + road.total_bytes / (20'000 / 2)));
}

}  // namespace
