// Recordings of real length over the simulated Bluetooth LE link, through `tavio --headless`
// (TAVIO_PLATFORM=sim, the recorder emulator from TAVIO_SIM_RECORDER), while the machine is
// loaded as a parallel build loads it; the road and its checks:
// tests/long_transfer_road_for_test.h.

#include <gtest/gtest.h>

#include "tests/build_like_load_for_test.h"
#include "tests/long_transfer_road_for_test.h"

namespace {

using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::long_road::LongTransferRoad;

class LongTransfersUnderLoad : public ::testing::Test {
 protected:
  void run(const std::vector<int>& seconds, int frame_interval_us, int worst_bytes_per_second,
           std::size_t at_least_seconds) {
    const auto described = road.describe(seconds, frame_interval_us);
    ASSERT_TRUE(described) << described.error();
    tavio::testing::BuildLikeLoad load;
    ASSERT_GT(load.processes(), 0u);
    ASSERT_GE(road.total_bytes / (180'000'000 / frame_interval_us), at_least_seconds)
        << "the transfer must run that long at the nominal pace";
    auto env = road.cloud_env();
    env.emplace_back("TAVIO_PLATFORM", "sim");
    env.emplace_back("TAVIO_SIM_RECORDER", road.description_file.string());
    road.drive(std::make_unique<HeadlessDriver>(HeadlessOptions{.env = env}),
               std::chrono::seconds(60 + road.total_bytes / worst_bytes_per_second));
  }

  LongTransferRoad road;
};

// One hour and three hours at the emulator's own pace (180 bytes every 0.5 ms, 360 KB/s).
// Some 18 minutes under the sanitizers: ctest keeps it out of the suite's run unless
// TAVIO_HOURS_TESTS is set (label `hours`, tests/CMakeLists.txt).
TEST_F(LongTransfersUnderLoad, OneAndThreeHoursAtTheEmulatorsPace) {
  run({3600, 10800}, 500, 360'000 / 5, 60);
}

// 20 KB/s, the slow end of a real link: sixteen minutes of recording, over three minutes of
// transfer.
TEST_F(LongTransfersUnderLoad, SixteenMinutesAtTwentyKilobytesPerSecond) {
  run({960}, 9000, 20'000 / 2, 180);
}

}  // namespace
