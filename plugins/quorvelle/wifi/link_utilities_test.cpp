/*
 * Checks the small helpers around the Wi-Fi link, mostly through tables of input and expected
 * result. Notifications are sorted by characteristic first and by content second, settings are
 * read from environment variables set for one table row at a time, and profile names are compared
 * after their special characters are replaced. No radio, network or Wi-Fi tool is involved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/wifi/link_settings.h"
#include "plugins/quorvelle/wifi/notification_text.h"
#include "plugins/quorvelle/wifi/platform.h"
#include "plugins/quorvelle/wifi/tcp_endpoint.h"
#include "testing/scoped_env.h"

namespace tavio::quorvelle::wifi {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so the text must be a valid UUID.
ble::Uuid uuid(std::string_view text) { return *ble::Uuid::parse(text); }

// The shortest command text is the bare four-character prefix "MCU&"; the three characters "MCU"
// already fall through to monostate. A closing CR LF is cut off, and a single 0xFF byte, which
// never occurs in UTF-8, discards the whole text.
TEST(WifiNotificationTextTest, SortsCommandTextsAudioAndTheRest) {
  const auto command = uuid(protocol::kCommandNotifyUuid);
  const auto audio = uuid(protocol::kAudioNotifyUuid);
  const auto other = uuid(protocol::kWriteUuid);
  auto notification = [](ble::Uuid id, std::string_view text) {
    return ble::GattNotification{id, {}, ble::Bytes(text.begin(), text.end())};
  };
  struct Case {
    const char* name;
    ble::GattNotification notification;
    WifiNotificationText expected;
  };
  const Case cases[] = {
      {"reply with CR LF", notification(command, "MCU&WIFIC\r\n"), std::string("MCU&WIFIC")},
      {"bare prefix", notification(command, "MCU&"), std::string("MCU&")},
      {"too short", notification(command, "MCU"), std::monostate{}},
      {"not UTF-8", notification(command, "MCU&WIFI&\xFF"), std::monostate{}},
      {"no prefix", notification(command, "hello"), std::monostate{}},
      // Audio is never read as text, whatever its bytes say.
      {"audio that reads like a reply", notification(audio, "MCU&WIFIC"), AudioNotification{}},
      {"another characteristic", notification(other, "MCU&WIFIC"), std::monostate{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wifi_notification_text(command, audio, c.notification), c.expected) << c.name;
  }
}

// One `seconds` text feeds three variables, yet the expected values differ when it is refused: 30,
// 120 and 30 seconds. That shows each field falling back to its own default.
TEST(WifiLinkSettingsTest, TakesTheEndpointAndLimitsFromTheEnvironment) {
  const auto builtin = WifiLinkSettings::builtin();
  EXPECT_EQ(builtin.device_tcp_address, "192.168.200.1:8475");
  EXPECT_EQ(builtin.join_timeout, 20s);
  EXPECT_EQ(builtin.reply_wait_overall, 120s);
  EXPECT_EQ(builtin.setup_link_wait, 30s);
  struct Case {
    std::string address;
    std::string seconds;
    std::string expected_address;
    runtime::Duration expected_timeout;
    runtime::Duration expected_reply_wait;
    runtime::Duration expected_link_wait;
  };
  // The values sit on the edges: 3600 is taken while 0 and 3601 are not, and 65536 is one above
  // the highest port. "::1:9000" fails because an IPv6 address needs brackets to set its port
  // apart.
  const Case cases[] = {
      {"127.0.0.1:9000", "5", "127.0.0.1:9000", 5s, 5s, 5s},
      {"[::1]:9000", "3600", "[::1]:9000", 3600s, 3600s, 3600s},
      // Names are never looked up; a bad value leaves the built-in one.
      {"localhost:9000", "0", "192.168.200.1:8475", 30s, 120s, 30s},
      {"127.0.0.1", "3601", "192.168.200.1:8475", 30s, 120s, 30s},
      {"127.0.0.1:65536", "5s", "192.168.200.1:8475", 30s, 120s, 30s},
      {"::1:9000", "", "192.168.200.1:8475", 30s, 120s, 30s},
  };
  for (const auto& c : cases) {
    // These guards have to be named variables: a temporary would end with its own statement,
    // before from_environment reads the environment.
    testing::ScopedEnv address("TAVIO_RECORDER_TCP_ADDRESS", c.address);
    testing::ScopedEnv seconds("TAVIO_WLAN_COMMAND_TIMEOUT_SECS", c.seconds);
    testing::ScopedEnv reply_wait("TAVIO_WIFI_REPLY_WAIT_SECS", c.seconds);
    testing::ScopedEnv link_wait("TAVIO_WIFI_SETUP_LINK_WAIT_SECS", c.seconds);
    const auto settings = WifiLinkSettings::from_environment();
    EXPECT_EQ(settings.device_tcp_address, c.expected_address) << c.address;
    EXPECT_EQ(settings.command_timeout, c.expected_timeout) << c.seconds;
    EXPECT_EQ(settings.reply_wait_overall, c.expected_reply_wait) << c.seconds;
    EXPECT_EQ(settings.setup_link_wait, c.expected_link_wait) << c.seconds;
  }
}

TEST(WifiLinkSettingsTest, NamesHotspotProfilesAsTheProgramsOwn) {
  EXPECT_EQ(hotspot_profile_name("Quorvelle-0001"), "tavio-hotspot-Quorvelle-0001");
  // Each character outside the permitted set becomes one underscore, counted by character and not
  // by byte: the two bytes C3 A9 at the end give a single "_". Neighbours are not merged, so the
  // space and "<" before 5G give "__".
  EXPECT_EQ(hotspot_profile_name("Tom&Jerry <5G> \"x\" 'y' caf\xC3\xA9"),
            "tavio-hotspot-Tom_Jerry__5G___x___y__caf_");
  EXPECT_EQ(parse_tcp_endpoint("127.0.0.1:8475")->port(), 8475);
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
