/*
 * Tests the Wi-Fi operations from the call down to a real child process, with a small shell script
 * in nmcli's place. A test gives FakeNmcli the script's behaviour, points the options at it and
 * runs the operations to their end on the fixture's runtime. The runs that the fake records then
 * show the exact arguments and, for an activation, the content and modes of the pass-phrase file.
 * Processes and time limits are real here, so the bounds on time are wide.
 */
#include "platform/wlan/linux/nmcli_wlan.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "testing/eventually.h"
#include "testing/fake_nmcli.h"
#include "testing/temp_dir.h"

namespace tavio::platform::wlan {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr auto kUuid = "de89cdeb-a3e1-4d53-8fa0-c22546c775f4";
// The space, the "&" and the quote all mean something to a shell, so the text arrives unchanged
// only if it is never parsed by one.
constexpr auto kPassphrase = "s3cret pass&phrase'";

using testing::FakeNmcli;

// The search path replaces PATH, so an nmcli installed on the machine is not picked up.
NmcliOptions options_for(const FakeNmcli& fake) {
  return {.search_path = fake.bin_dir().string(), .secrets_parent = fake.secrets_dir()};
}

class NmcliWlanTest : public ::testing::Test {
 protected:
  // Blocks until the coroutine has ended, so the NmcliWlan and the fake on the test's stack
  // outlive its use of them.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt_.block_on(std::move(task));
  }

  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 2}};
};

TEST_F(NmcliWlanTest, AddsBringsUpDownAndDeletesAHotspotProfileByItsUuid) {
  // Only the add gets an answer. The other commands match no pattern, print nothing and exit with
  // 0, which is success for them.
  FakeNmcli fake(
      std::string("case \"$*\" in *'connection add'*) echo \"Connection 'tavio-hotspot-Rec' (") +
      kUuid + ") successfully added.\";; esac");
  NmcliWlan wlan(options_for(fake));

  const auto uuid = run(wlan.add_hotspot_profile("tavio-hotspot-Rec_1", "Rec&<1>", 5s));
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(*uuid, kUuid);
  ASSERT_TRUE(run(wlan.bring_up(*uuid, std::string(kPassphrase), 5s)).has_value());
  ASSERT_TRUE(run(wlan.bring_down(*uuid, 5s)).has_value());
  ASSERT_TRUE(run(wlan.delete_profile(*uuid, 5s)).has_value());

  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].args,
            (Strings{"--terse", "connection", "add", "save", "no", "type", "wifi", "con-name",
                     "tavio-hotspot-Rec_1", "ssid", "Rec&<1>", "connection.autoconnect", "no",
                     "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk-flags", "2"}));
  // Checked piece by piece because the path in the last argument is not known beforehand.
  ASSERT_EQ(runs[1].args.size(), 7u);
  EXPECT_EQ(runs[1].args[4], kUuid);
  EXPECT_EQ(runs[1].args[5], "passwd-file");
  EXPECT_EQ(runs[1].args[6], runs[1].secret_path);
  EXPECT_EQ(runs[2].args, (Strings{"--terse", "connection", "down", "uuid", kUuid}));
  EXPECT_EQ(runs[3].args, (Strings{"--terse", "connection", "delete", "uuid", kUuid}));

  // The pass phrase reached nmcli only as the content of a private 0600 file, gone afterwards.
  EXPECT_EQ(runs[1].secret_content,
            std::string("802-11-wireless-security.psk:") + kPassphrase + "|");
  EXPECT_EQ(runs[1].secret_mode, "600");
  EXPECT_EQ(runs[1].folder_mode, "700");
  // Two steps up: the file lies in a folder of its own, and that folder lies in the configured
  // parent.
  EXPECT_EQ(std::filesystem::path(runs[1].secret_path).parent_path().parent_path(),
            fake.secrets_dir());
  EXPECT_FALSE(std::filesystem::exists(runs[1].secret_path));
  EXPECT_TRUE(fake.secrets_gone());
  // Covers all four runs, so the pass phrase may not turn up in the add, the down or the delete
  // either.
  for (const auto& r : runs) {
    for (const auto& arg : r.args) EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
  }
}

TEST_F(NmcliWlanTest, RemovesThePassphraseFileAfterAFailedOrStoppedActivation) {
  struct Case {
    const char* name;
    std::string behaviour;
    WlanFailure::Kind kind;
    std::string text;
    std::string error_output;
  };
  // The first error text has spaces before it and CR LF after it, and the expected one has
  // neither, so both ends must be trimmed. In the second case the script sends itself SIGTERM,
  // which is signal 15. The third sleeps for 30 s against a limit of 3 s.
  const Case cases[] = {
      {"exit 4",
       "printf '  Error: Connection activation failed: Secrets were required.\\r\\n' >&2; exit 4",
       WlanFailure::Kind::exit_status, "exit code: 4",
       "Error: Connection activation failed: Secrets were required."},
      {"killed by a signal", "kill -TERM $$", WlanFailure::Kind::exit_status, "ended by signal 15",
       ""},
      {"past the time limit", "sleep 30", WlanFailure::Kind::timed_out, "timed out", ""},
  };
  for (const auto& c : cases) {
    FakeNmcli fake(c.behaviour);
    NmcliWlan wlan(options_for(fake));
    const auto started = std::chrono::steady_clock::now();
    const auto up = run(wlan.bring_up(kUuid, std::string(kPassphrase), 3s));
    // 20 s lies between the limit of 3 s and the sleep of 30 s: it leaves room for a slow machine
    // and still proves that the run was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
    ASSERT_FALSE(up.has_value()) << c.name;
    EXPECT_EQ(up.error(), (WlanFailure{c.kind, c.text, c.error_output})) << c.name;
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u) << c.name;
    // Shows that the file was there and readable during the run, so that its absence afterwards
    // means it was removed. The "|" at the end stands where the file has its line feed.
    EXPECT_EQ(runs[0].secret_content,
              std::string("802-11-wireless-security.psk:") + kPassphrase + "|")
        << c.name;
    EXPECT_TRUE(fake.secrets_gone()) << c.name;
  }
}

TEST_F(NmcliWlanTest, ARunPastItsLimitIsStoppedWithWhatItStarted) {
  const testing::TempDir dir;
  const auto pid_file = dir / "child.pid";
  // The script puts a sleep in the background, writes down its process id and waits for it.
  // Killing the script alone would leave that sleep running, so its end shows that the whole group
  // was stopped.
  FakeNmcli slow("sleep 30 & echo $! > '" + pid_file.string() + "'; wait");
  NmcliWlan wlan(options_for(slow));

  const auto down = run(wlan.bring_down(kUuid, 2s));
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().kind, WlanFailure::Kind::timed_out);
  ASSERT_TRUE(testing::eventually([&] { return !testing::read_file(pid_file).empty(); }));
  const int child = std::stoi(testing::read_file(pid_file));
  // Gone, or at most a zombie waiting for its reaper.
  EXPECT_TRUE(testing::eventually([&] {
    // In this file the state letter follows the command's name in parentheses, so ") Z " marks a
    // zombie. An empty read means that the process is gone.
    const auto stat = testing::read_file("/proc/" + std::to_string(child) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
}

TEST_F(NmcliWlanTest, ReportsAToolThatCannotStartAndRefusesAMultiLinePassphrase) {
  FakeNmcli fake("exit 0");
  NmcliOptions missing = options_for(fake);
  // The search path still points at the fake's folder, which holds no program of this name, so the
  // start itself fails.
  missing.program = "nmcli-not-installed";
  NmcliWlan absent(missing);
  const auto add = run(absent.add_hotspot_profile("n", "s", 5s));
  ASSERT_FALSE(add.has_value());
  EXPECT_EQ(add.error(),
            (WlanFailure{WlanFailure::Kind::cannot_start, "No such file or directory", ""}));

  NmcliWlan wlan(options_for(fake));
  // Written to the file as it is, this would add a second line that sets 802-1x.password.
  const auto up = run(wlan.bring_up(kUuid, std::string("pass\n802-1x.password:x"), 5s));
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().kind, WlanFailure::Kind::cannot_start);
  // The refusal comes before any process is started. The fake is shared with the absent tool
  // above, so this covers that attempt as well.
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_TRUE(fake.secrets_gone());

  // Without a pass phrase (a user's own profile) nothing is written at all.
  ASSERT_TRUE(run(wlan.bring_up(kUuid, std::nullopt, 5s)).has_value());
  EXPECT_EQ(fake.runs().at(0).args, (Strings{"--terse", "connection", "up", "uuid", kUuid}));
}

TEST_F(NmcliWlanTest, AnAddWithoutAUuidInItsAnswerFails) {
  // The script exits with 0, so the failure rests on the answer's text alone and has to be
  // bad_answer, not exit_status.
  FakeNmcli fake("echo 'Connection added.'");
  NmcliWlan wlan(options_for(fake));
  const auto add = run(wlan.add_hotspot_profile("n", "s", 5s));
  ASSERT_FALSE(add.has_value());
  EXPECT_EQ(add.error(), (WlanFailure{WlanFailure::Kind::bad_answer,
                                      "nmcli named no UUID for the new profile", ""}));
}

TEST_F(NmcliWlanTest, ReadsTheFirstActiveWifiConnectionThatNamesANetwork) {
  constexpr auto kHidden = "11111111-2222-4333-8444-00000000000a";
  constexpr auto kHome = "11111111-2222-4333-8444-00000000000b";
  // The listing goes in a file; each UUID answers its SSID (the first an empty one).
  const std::string ssids =
      std::string("case \"$*\" in *'--active'*) cat \"$(dirname \"$0\")/../active.txt\";; *") +
      kHidden + "*) echo '';; *" + kHome + "*) printf '%s\\n' 'Caf\\: \xC3\xA9';; esac";
  struct Case {
    const char* name;
    std::string listing;
    std::optional<WlanConnection> expected;
    // One run for the listing, plus one for each Wi-Fi connection whose SSID is asked.
    std::size_t runs;
  };
  // The wired connection costs no SSID query, so that case stays at 1 run. With the empty SSID
  // listed first, its query and the one for the named network follow the listing, which makes 3.
  // The expected name also shows that the "\:" printed by the script is unescaped.
  const Case cases[] = {
      {"no network", "", std::nullopt, 1},
      {"wired only", "99999999-2222-4333-8444-000000000000:802-3-ethernet:eth0\n", std::nullopt, 1},
      {"a Wi-Fi network", std::string(kHome) + ":802-11-wireless:wlan0\n",
       WlanConnection{kHome, "Caf: \xC3\xA9"}, 2},
      {"an empty SSID first, then a named one",
       std::string(kHidden) + ":802-11-wireless:wlan1\n" + kHome + ":802-11-wireless:wlan0\n",
       WlanConnection{kHome, "Caf: \xC3\xA9"}, 3},
      {"only an empty SSID", std::string(kHidden) + ":802-11-wireless:wlan1\n", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    FakeNmcli fake(ssids);
    // The script reads this file from the folder above its own. The temporary stream is closed at
    // the end of the statement, so the listing is complete before the first run.
    std::ofstream(fake.path("active.txt")) << c.listing;
    NmcliWlan wlan(options_for(fake));
    const auto active = run(wlan.active_wifi_connection(5s));
    ASSERT_TRUE(active.has_value()) << c.name;
    EXPECT_EQ(*active, c.expected) << c.name;
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), c.runs) << c.name;
    EXPECT_EQ(runs[0].args, (Strings{"--terse", "--escape", "yes", "--fields", "UUID,TYPE,DEVICE",
                                     "connection", "show", "--active"}));
    if (c.runs > 1) {
      EXPECT_EQ(runs[1].args,
                (Strings{"--terse", "--escape", "yes", "--get-values", "802-11-wireless.ssid",
                         "connection", "show", "uuid", runs[1].args.back()}));
    }
  }
}

}  // namespace
}  // namespace tavio::platform::wlan
