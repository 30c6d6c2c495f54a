/*
 * Feeds fixed text to the functions that read nmcli's output and compares what they return,
 * without running any program. Tables of cases cover escapes, line ends, missing fields and near
 * misses of a UUID. One long generated listing checks that the time spent grows with its length
 * and not with its square.
 */
#include "platform/wlan/linux/nmcli_output.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/time_bounds.h"

namespace tavio::platform::wlan::nmcli {
namespace {

using Strings = std::vector<std::string>;

TEST(NmcliOutputTest, SplitsTerseLinesAtUnescapedColons) {
  struct Case {
    std::string line;
    Strings fields;
  };
  // An empty line still has one field, and two colons alone make three. In the case with escapes
  // only the last colon separates, because a backslash stands before the first one.
  const Case cases[] = {
      {"a:b:c", {"a", "b", "c"}},
      {"", {""}},
      {"::", {"", "", ""}},
      {R"(Caf\:e\\net:wifi)", {R"(Caf:e\net)", "wifi"}},
      // A backslash before anything else, or at the end, is itself.
      {R"(a\b:c\)", {R"(a\b)", R"(c\)"}},
      {"Wi-Fi \xC3\xA9t\xC3\xA9:x", {"Wi-Fi \xC3\xA9t\xC3\xA9", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_terse_line(c.line), c.fields) << c.line;
}

TEST(NmcliOutputTest, PicksTheWifiConnectionsOfAnActiveListingInOrder) {
  constexpr auto kA = "6f1c2a52-0000-4000-8000-00000000000a";
  constexpr auto kB = "6f1c2a52-0000-4000-8000-00000000000b";
  struct Case {
    const char* name;
    std::string listing;
    Strings uuids;
  };
  // kB is listed before kA to show that the order is the listing's own and not a sorted one; that
  // listing also lacks a final line feed, so its last line must still be read. In the last case
  // one line has an empty UUID and the other has no colon, which leaves one field where two are
  // needed.
  const Case cases[] = {
      {"no network", "", {}},
      {"only a line break", "\n", {}},
      {"wired and loopback only",
       "11111111-2222-4333-8444-555555555555:802-3-ethernet:eth0\n"
       "22222222-2222-4333-8444-555555555555:loopback:lo\n",
       {}},
      {"one Wi-Fi", std::string(kA) + ":802-11-wireless:wlan0\n", {kA}},
      {"newer type name, CR LF", std::string(kA) + ":wifi:wlan0\r\n", {kA}},
      {"several interfaces keep their order",
       "11111111-2222-4333-8444-555555555555:802-3-ethernet:eth0\n" + std::string(kB) +
           ":802-11-wireless:wlan1\n" + kA + ":802-11-wireless:wlan0",
       {kB, kA}},
      {"listed twice",
       std::string(kA) + ":802-11-wireless:wlan0\n" + kA + ":802-11-wireless:wlan0\n",
       {kA}},
      {"no UUID or no type", ":802-11-wireless:wlan0\n" + std::string(kA) + "\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wifi_connection_uuids(c.listing), c.uuids) << c.name;
}

// Thousands of profiles are unusual but possible, and the listing is another program's output:
// reading it must not cost the square of its length.
TEST(NmcliOutputTest, ReadsALongListingInLinearTime) {
  constexpr int kConnections = 30'000;
  std::string listing;
  for (int i = 0; i < kConnections; ++i) {
    // Padding the number to twelve digits gives each line a valid UUID of its own. None is dropped
    // as a repeat, so the record of those already seen grows to its full size.
    listing += fmt::format("6f1c2a52-0000-4000-8000-{:012d}:802-11-wireless:wlan0\n", i);
  }
  const auto started = tavio::testing::thread_cpu_time();
  const auto uuids = wifi_connection_uuids(listing);
  const auto took = tavio::testing::thread_cpu_time() - started;
  ASSERT_EQ(uuids.size(), static_cast<std::size_t>(kConnections));
  EXPECT_EQ(uuids.back(), fmt::format("6f1c2a52-0000-4000-8000-{:012d}", kConnections - 1));
  // Linear: a fraction of a second even under the sanitizers; the square: half a minute.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(NmcliOutputTest, ReadsSingleValuesAndAddedUuids) {
  struct Value {
    std::string output;
    std::string value;
  };
  const Value values[] = {
      {"Home\n", "Home"},
      {"Tom&Jerry <\"5G\"> \\: x\\\\y\n", "Tom&Jerry <\"5G\"> : x\\y"},
      {"", ""},
      {"\n", ""},
      // Only the line feed is nmcli's: a carriage return is part of the network's name.
      {"\r", "\r"},
      {"\r\n", "\r"},
      {"Home\r\n", "Home\r"},
  };
  for (const auto& v : values) EXPECT_EQ(single_value(v.output), v.value) << v.output;

  struct Case {
    std::string output;
    std::optional<std::string> uuid;
  };
  // The search runs from the end, so the real UUID is found before the other parentheses are
  // looked at. In the two near misses, one with a digit too few and one without "(", the ")" is at
  // index 36, one short of the 37 that a full match needs. Letter case is returned as it came.
  const Case cases[] = {
      {"Connection 'tavio-hotspot-Rec' (de89cdeb-a3e1-4d53-8fa0-c22546c775f4) successfully "
       "added.\n",
       "de89cdeb-a3e1-4d53-8fa0-c22546c775f4"},
      // Another language, another word order: the UUID still stands in parentheses.
      {"Verbindung (DE89CDEB-A3E1-4D53-8FA0-C22546C775F4) \xC2\xBB"
       "tavio\xC2\xAB hinzugef\xC3\xBCgt.",
       "DE89CDEB-A3E1-4D53-8FA0-C22546C775F4"},
      {"(not-a-uuid-at-all-but-36-characters) (de89cdeb-a3e1-4d53-8fa0-c22546c775f4)",
       "de89cdeb-a3e1-4d53-8fa0-c22546c775f4"},
      {"Connection added.", std::nullopt},
      {"(de89cdeb-a3e1-4d53-8fa0-c22546c775f)", std::nullopt},
      {"de89cdeb-a3e1-4d53-8fa0-c22546c775f4)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(added_connection_uuid(c.output), c.uuid) << c.output;
}

}  // namespace
}  // namespace tavio::platform::wlan::nmcli
