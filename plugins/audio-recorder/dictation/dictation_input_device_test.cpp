/*
 * Checks how a chosen device name becomes a stored id, using a simulated host whose listing can be
 * made to fail. The failing listing also serves as a probe: names that need no lookup must pass
 * without a warning.
 */
#include "plugins/audio-recorder/dictation/dictation_input_device.h"

#include <gtest/gtest.h>

#include "platform/audio/sim/sim_host.h"
#include "plugins/audio-recorder/shared/device.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::audio_recorder {
namespace {

namespace pa = platform::audio;
using boost::asio::awaitable;

TEST(DictationInputDevice, NamesBecomeIdsOrTheDefault) {
  auto host = std::make_shared<pa::sim::SimHost>();
  host->add_input_device("USB Mic");
  host->add_input_device("Twin");
  host->add_input_device("Twin");
  auto store = std::make_shared<DictationInputStore>();
  DictationInputDeviceCommand command(host, store);
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 1});
  auto select = [&](std::optional<std::string> name) {
    return rt.block_on([&]() -> awaitable<std::optional<std::string>> {
      // An old id is stored first, so an empty result proves that the choice was overwritten and
      // not just left unset.
      co_await store->set("input-stale");
      auto done = co_await command.select(name);
      EXPECT_TRUE(done);
      co_return co_await store->get();
    });
  };
  testing::LogCapture logs;
  // None of these lists devices (a failing listing would warn).
  host->fail_input_listing(pa::AudioError::backend("server gone"));
  for (std::optional<std::string> name :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("  \t"), std::optional<std::string>("default"),
        std::optional<std::string>("default \u00a0")}) {
    EXPECT_EQ(select(name), std::nullopt);
  }
  EXPECT_TRUE(logs.messages_for("audio_recorder::dictation").empty());
  // A real name does need the listing; its failure falls back to the default and warns.
  EXPECT_EQ(select("USB Mic"), std::nullopt);
  EXPECT_TRUE(logs.contains("failed to enumerate input devices (AudioBackendError("));
  host->fail_input_listing(std::nullopt);

  logs.clear();
  // Leading space and trailing ideographic space are both trimmed before the comparison.
  EXPECT_EQ(select(" USB Mic\u3000"), device_id_for_name("USB Mic", false));
  // Of two devices with one name, the first listed is taken.
  EXPECT_EQ(select("Twin"), device_id_for_name("Twin", false));
  EXPECT_TRUE(logs.messages_for("audio_recorder::dictation").empty());
  // The comparison is case-sensitive, so this name is unknown.
  EXPECT_EQ(select("usb mic"), std::nullopt);
  EXPECT_TRUE(
      logs.contains("[Dictation] set_dictation_input_device: 'usb mic' not found in enumeration; "
                    "OS default will be used"));
}

}  // namespace
}  // namespace tavio::audio_recorder
