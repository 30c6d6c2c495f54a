/*
 * Checks that the simulated keep-awake counts the requests still held and logs grants, refusals
 * and releases in order.
 */
#include "platform/power/sim/sim_keep_awake.h"

#include <gtest/gtest.h>

namespace tavio::platform::power::sim {
namespace {

TEST(SimKeepAwake, RecordsRequestsReleasesAndRefusals) {
  SimKeepAwake keep_awake;
  auto first = keep_awake.request();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(keep_awake.active(), 1);
  keep_awake.refuse_requests(true);
  EXPECT_FALSE(keep_awake.request().has_value());
  keep_awake.refuse_requests(false);
  auto second = keep_awake.request();
  ASSERT_TRUE(second.has_value());
  first->reset();
  EXPECT_EQ(keep_awake.active(), 1);
  // The refusal took no number, so the next grant is 2; second is still held here, so no release
  // of it is listed.
  EXPECT_EQ(keep_awake.calls(),
            (std::vector<std::string>{"request 1", "refused", "request 2", "release 1"}));
}

}  // namespace
}  // namespace tavio::platform::power::sim
