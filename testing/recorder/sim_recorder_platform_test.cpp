/*
 * Runs the simulated platform end to end: a description file is written, the environment variable
 * is pointed at it, and the platform is built and then contacted over a GATT link. One test
 * expects a working recorder, the other a rejected description, and both check that the binding
 * code stays out of the log.
 */
#include "testing/recorder/sim_recorder_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_link_for_test.h"
#include "testing/temp_dir.h"

namespace tavio::testing::recorder {
namespace {

using boost::asio::awaitable;

// Sets a variable for the length of a scope. The destructor unsets it and does not bring back an
// earlier value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // Kept as a pointer, so the name has to outlive the object; the tests pass string literals.
  const char* name_;
};

TEST(SimRecorderPlatform, PutsTheDescribedRecorderInRangeWithoutLoggingItsCode) {
  TempDir dir;
  const auto file = dir.write_file(
      "recorder.json",
      R"({"id": "AA:BB:CC:00:11:22", "binding_code": "Secret-Code-0042", "battery": 33})");
  ScopedEnv env("TAVIO_SIM_RECORDER", file.string());
  // Capturing starts before the platform is built, since the messages checked at the end are
  // logged during that call.
  LogCapture logs;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true});
  auto platform = make_sim_recorder_platform(rt);
  rt.block_on([&]() -> awaitable<void> {
    // The address is the description's "id" with the colons taken out: AA:BB:CC:00:11:22 becomes
    // 0xAABBCC001122.
    auto link = co_await open_recorder_link_for_test(*platform.gatt, 0xAABBCC001122);
    EXPECT_TRUE(link);
    (void)co_await link->send("APP&SK&Secret-Code-0042");
    const auto bound = co_await link->next_text();
    EXPECT_EQ(bound, "MCU&SK&OK");
    (void)co_await link->send("APP&BAT");
    // The 33 in the expected reply is the "battery" value from the description, which shows that
    // the file's contents reached the emulator.
    const auto battery = co_await link->next_text();
    EXPECT_EQ(battery, "MCU&BAT&33");
  });
  EXPECT_TRUE(logs.contains("[BLE] sim recorder in range"));
  EXPECT_EQ(logs.first_mention("Secret-Code-0042"), std::nullopt);
}

TEST(SimRecorderPlatform, AnUnreadableDescriptionLeavesNoRecorderInRange) {
  TempDir dir;
  // The "extra" key is what makes loading fail; the binding code is present so that the error path
  // is checked for leaking it too.
  const auto file =
      dir.write_file("recorder.json", R"({"binding_code": "Secret-Code-0042", "extra": 1})");
  ScopedEnv env("TAVIO_SIM_RECORDER", file.string());
  LogCapture logs;
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true});
  auto platform = make_sim_recorder_platform(rt);
  rt.block_on([&]() -> awaitable<void> {
    auto link = co_await open_recorder_link_for_test(*platform.gatt, 0xC0FFEE000001);
    EXPECT_FALSE(link);
  });
  EXPECT_TRUE(logs.contains("[BLE] sim recorder not loaded: recorder: unknown key \"extra\""));
  EXPECT_EQ(logs.first_mention("Secret-Code-0042"), std::nullopt);
}

}  // namespace
}  // namespace tavio::testing::recorder
