#include "plugins/quorvelle/wifi/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "plugins/quorvelle/wifi/scripted_server_for_test.h"
#include "runtime/runtime.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle::wifi {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;

// Virtual time: pauses cost nothing, connection attempts to loopback answer at once.
class ProbeTest : public ::testing::Test {
 protected:
  std::size_t count(std::string_view message) const {
    const auto messages = logs_.messages();
    return static_cast<std::size_t>(std::ranges::count(messages, std::string(message)));
  }

  testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
};

TEST_F(ProbeTest, GivesUpAfterFifteenRefusedAttemptsWithFourteenPauses) {
  ScriptedServer refusing({}, true, /*listen_now=*/false);
  const auto started = rt_.now();
  const auto probed = rt_.block_on(verify_connectivity(refusing.address(), nullptr));
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(
      probed.error().display(),
      "wifi connection failed: connectivity probe failed after 15 attempts: Connection refused");
  EXPECT_EQ(rt_.now() - started, 14 * 500ms);
  EXPECT_EQ(count("TCP probe attempt failed, retrying"), 15u);
}

TEST_F(ProbeTest, SucceedsOnTheFourthAttemptOnceTheEndpointListens) {
  ScriptedServer server({}, true, /*listen_now=*/false);
  const auto started = rt_.now();
  auto probing = rt_.spawn(verify_connectivity(server.address(), nullptr));
  for (std::size_t failed = 1; failed <= 3; ++failed) {
    ASSERT_TRUE(
        testing::eventually([&] { return count("TCP probe attempt failed, retrying") == failed; }));
    if (failed == 3) server.listen();
    rt_.advance(500ms);
  }
  const auto probed = rt_.block_on(probing.join());
  ASSERT_TRUE(probed.has_value() && probed->has_value());
  EXPECT_EQ(rt_.now() - started, 3 * 500ms);
  EXPECT_TRUE(testing::eventually([&] { return server.accepted() == 1; }));
  const auto records = logs_.records();
  const auto verified =
      std::ranges::find(records, std::string("WiFi connectivity verified"), &log::Record::message);
  ASSERT_NE(verified, records.end());
  EXPECT_EQ(verified->fields.at(0).value, "4");
}

TEST_F(ProbeTest, StopsWhenTheHotspotIsShutDownBeforeAnAttempt) {
  ScriptedServer server({}, true, /*listen_now=*/false);
  auto shutdown = std::make_shared<std::atomic<bool>>(true);
  const auto before = rt_.block_on(verify_connectivity(server.address(), shutdown));
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().display(),
            "wifi connection failed: device shut down WiFi hotspot during connectivity "
            "verification (MCU&WIFIC)");
  EXPECT_EQ(count("TCP probe attempt failed, retrying"), 0u);
  EXPECT_EQ(count("TCP probe aborted \u2014 hotspot shut down (MCU&WIFIC)"), 1u);

  // Raised while attempts go on: seen at the next attempt.
  shutdown->store(false);
  logs_.clear();
  auto probing = rt_.spawn(verify_connectivity(server.address(), shutdown));
  ASSERT_TRUE(
      testing::eventually([&] { return count("TCP probe attempt failed, retrying") == 1; }));
  shutdown->store(true);
  rt_.advance(500ms);
  const auto during = rt_.block_on(probing.join());
  ASSERT_TRUE(during.has_value());
  ASSERT_FALSE(during->has_value());
  EXPECT_EQ(during->error().text(),
            "device shut down WiFi hotspot during connectivity verification (MCU&WIFIC)");
  EXPECT_EQ(count("TCP probe attempt failed, retrying"), 1u);
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
