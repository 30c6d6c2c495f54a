// The join, disconnect and restore through the real nmcli backend, against a stand-in nmcli:
// where the pass phrase goes, and which profile each run names.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/wlan/linux/nmcli_wlan.h"
#include "plugins/quorvelle/wifi/connection.h"
#include "plugins/quorvelle/wifi/scripted_server_for_test.h"
#include "runtime/runtime.h"
#include "testing/eventually.h"
#include "testing/fake_nmcli.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle::wifi {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::FakeNmcli;
using testing::FakeNmcliRun;

constexpr auto kHome = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr auto kHotspot = "bbbbbbbb-0000-4000-8000-000000000002";
// The space and quotes show that the SSID reaches nmcli unchanged as one argument, while the
// profile name made from it becomes "tavio-hotspot-Rec__A_".
constexpr auto kHotspotSsid = "Rec 'A'";
constexpr auto kHotspotPassword = "hotspot-pass&1";

// nmcli as it answers on a computer that is on its home network; `up` is what bringing the
// hotspot up does.
std::string behaviour(const std::string& up) {
  // The script matches on all arguments joined by spaces, and the first fitting pattern wins. Runs
  // that fit none, such as `down`, `delete` or `up` for the home profile, print nothing and exit
  // with 0, because a shell `case` without a match succeeds.
  return std::string("case \"$*\" in\n") + "  *--active*) echo '" + kHome +
         ":802-11-wireless:wlan0';;\n" + "  *802-11-wireless.ssid*) echo 'Home';;\n" +
         "  *'connection add'*) echo \"Connection 'x' (" + kHotspot +
         ") successfully added.\";;\n" + "  *'connection up uuid " + kHotspot + "'*) " + up +
         ";;\n" + "esac";
}

class NmcliJoinTest : public ::testing::Test {
 protected:
  WifiConnection make_link(const FakeNmcli& fake, WifiLinkSettings settings) const {
    auto wlan = std::make_shared<platform::wlan::NmcliWlan>(platform::wlan::NmcliOptions{
        .search_path = fake.bin_dir().string(), .secrets_parent = fake.secrets_dir()});
    // Points the link at the local scripted server instead of the recorder's address on its
    // hotspot.
    settings.device_tcp_address = server_.address();
    return WifiConnection(WifiPlatform{std::move(wlan), settings});
  }

  Result<void> join(const WifiConnection& link) {
    return rt_.block_on(
        join_hotspot(link, kHotspotSsid, kHotspotPassword, nullptr, ProbeTiming{.settle = 10ms}));
  }

  // The pass phrase went nowhere but into the passwd-file, which is gone.
  void expect_passphrase_only_in_the_file(const FakeNmcli& fake) {
    // Looks for the beginning of the pass phrase anywhere within an argument, so it is also found
    // when embedded in a longer one.
    for (const auto& run : fake.runs()) {
      for (const auto& arg : run.args)
        EXPECT_EQ(arg.find("hotspot-pass"), std::string::npos) << arg;
    }
    // Kept in a local because `up` is an iterator into it and is used until the end of the
    // function.
    const auto runs = fake.runs();
    const auto up =
        std::ranges::find_if(runs, [](const FakeNmcliRun& r) { return !r.secret_path.empty(); });
    ASSERT_NE(up, runs.end());
    EXPECT_EQ(up->secret_content,
              std::string("802-11-wireless-security.psk:") + kHotspotPassword + "|");
    // The file is for its owner only, and so is the folder around it.
    EXPECT_EQ(up->secret_mode, "600");
    EXPECT_EQ(up->folder_mode, "700");
    EXPECT_TRUE(fake.secrets_gone());
    EXPECT_EQ(logs_.first_mention("hotspot-pass"), std::nullopt);
  }

  testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 2}};
  test::ScriptedServer server_{{}, true};
};

// Seven runs in all: two before the profile is added, then add, up, down, delete, and up again for
// the home network. The join makes the first four, disconnect the next two and restore_original
// the last.
TEST_F(NmcliJoinTest, CreatesBringsUpDownAndDeletesTheHotspotProfileByUuid) {
  FakeNmcli fake(behaviour("exit 0"));
  const auto link = make_link(fake, WifiLinkSettings::builtin());
  const auto joined = join(link);
  ASSERT_TRUE(joined.has_value()) << joined.error().display();
  ASSERT_TRUE(rt_.block_on(link.disconnect()).has_value());
  rt_.block_on(link.restore_original());

  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 7u);
  // `save no` keeps the profile out of permanent storage, and `autoconnect no` stops
  // NetworkManager from joining the hotspot by itself. The pass phrase is not among the arguments,
  // which other processes on the computer could read.
  EXPECT_EQ(runs[2].args,
            (Strings{"--terse", "connection", "add", "save", "no", "type", "wifi", "con-name",
                     "tavio-hotspot-Rec__A_", "ssid", kHotspotSsid, "connection.autoconnect", "no",
                     "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk-flags", "2"}));
  // Only the first six arguments are compared; the path of the passwd-file comes after them and is
  // checked through secret_path.
  EXPECT_EQ(Strings(runs[3].args.begin(), runs[3].args.begin() + 6),
            (Strings{"--terse", "connection", "up", "uuid", kHotspot, "passwd-file"}));
  EXPECT_EQ(runs[4].args, (Strings{"--terse", "connection", "down", "uuid", kHotspot}));
  EXPECT_EQ(runs[5].args, (Strings{"--terse", "connection", "delete", "uuid", kHotspot}));
  // Back to the user's own profile, with its own saved secrets.
  EXPECT_EQ(runs[6].args, (Strings{"--terse", "connection", "up", "uuid", kHome}));
  expect_passphrase_only_in_the_file(fake);
}

// One activation fails by itself and the other is cut off after one real second of a 30-second
// sleep. Both end in five runs, with the delete directly after the failed `up` and no `down`
// between them.
TEST_F(NmcliJoinTest, AFailedOrStoppedActivationLeavesNoPassphraseAndDeletesTheProfile) {
  struct Case {
    const char* name;
    std::string up;
    runtime::Duration join_timeout;
    std::string display;
  };
  const Case cases[] = {
      {"exits 4", "echo 'Error: Connection activation failed: Secrets were required.' >&2; exit 4",
       20s,
       "wifi connection failed: connect exit exit code: 4: Error: Connection activation "
       "failed: Secrets were "
       "required."},
      {"past the join limit", "sleep 30", 1s, "wifi transfer timed out (wifi_join)"},
  };
  for (const auto& c : cases) {
    FakeNmcli fake(behaviour(c.up));
    auto settings = WifiLinkSettings::builtin();
    settings.join_timeout = c.join_timeout;
    const auto link = make_link(fake, settings);
    const auto joined = join(link);
    ASSERT_FALSE(joined.has_value()) << c.name;
    EXPECT_EQ(joined.error().display(), c.display) << c.name;
    // Polled, because the delete need not be complete when the join returns its error. The runs
    // are fetched again on each try, and the count of five also rules out any additional run up to
    // that moment.
    ASSERT_TRUE(testing::eventually([&] {
      const auto runs = fake.runs();
      return runs.size() == 5 &&
             runs[4].args == Strings{"--terse", "connection", "delete", "uuid", kHotspot};
    })) << c.name;
    // Comes after the wait, so the clean-up has had its time before the secrets are expected to be
    // gone.
    expect_passphrase_only_in_the_file(fake);
  }
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
