// The record of what a Wi-Fi join must undo: its file's form, and the finishing of a teardown
// that the program did not live to run, on the simulated Wi-Fi layer.
#include "plugins/quorvelle/wifi/link_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/wlan/sim/sim_wlan.h"
#include "plugins/quorvelle/wifi/platform.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle::wifi {
namespace {

using namespace std::chrono_literals;
using platform::wlan::WlanFailure;
using platform::wlan::sim::Op;
using platform::wlan::sim::SimCall;
using platform::wlan::sim::SimWlan;

// The prefixes matter: home starts with "aaaaaaaa-" and both hotspot profiles with "bbbbbbbb-",
// and the log check further down searches for just these two strings. If an id changes here
// without that check, the check passes without proving anything.
constexpr auto kRecordedHome = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr auto kRecordedHotspot = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr auto kRecordedOtherHotspot = "bbbbbbbb-0000-4000-8000-000000000003";

// A missing previous_connection reads the same as null, namely no connection to bring back, while
// hotspot_profiles has to be present even when empty. One bad value rejects the whole text:
// "--help" and "Home" are strings but not UUIDs, and [7] is not a string at all.
TEST(LinkRecordText, OnlyConnectionUuidsMakeARecord) {
  struct Case {
    const char* text;
    std::optional<LinkRecordEntries> entries;
  };
  const Case cases[] = {
      {R"({"previous_connection":"aaaaaaaa-0000-4000-8000-000000000001",)"
       R"("hotspot_profiles":["bbbbbbbb-0000-4000-8000-000000000002"]})",
       LinkRecordEntries{kRecordedHome, {kRecordedHotspot}}},
      {R"({"previous_connection":null,"hotspot_profiles":[]})", LinkRecordEntries{}},
      {R"({"hotspot_profiles":[]})", LinkRecordEntries{}},
      {R"({"previous_connection":"--help","hotspot_profiles":[]})", std::nullopt},
      {R"({"previous_connection":"Home","hotspot_profiles":[]})", std::nullopt},
      {R"({"previous_connection":null,"hotspot_profiles":["tavio-hotspot-Rec"]})", std::nullopt},
      {R"({"previous_connection":null,"hotspot_profiles":[7]})", std::nullopt},
      {R"({"previous_connection":null})", std::nullopt},
      {R"({"previous_connection":null,"hotspot_profiles":[)", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_link_record(c.text), c.entries) << c.text;
    // The round trip compares entries and not text, because two texts can give the same entries:
    // the case without previous_connection and the one with null both yield an empty
    // LinkRecordEntries.
    if (c.entries) {
      EXPECT_EQ(parse_link_record(link_record_text(*c.entries)), c.entries);
    }
  }
}

// Runs the record against a simulated Wi-Fi layer on a single worker with virtual time. The member
// order counts: record_ takes its path from dir_, so dir_ has to be declared first, and
// destruction in reverse order drops the record before the folder it points into.
class LinkRecordTest : public ::testing::Test {
 protected:
  // Built anew for each call, but always around the same sim_ and record_, so calls made through
  // separate platforms end up in one list and act on one record.
  WifiPlatform platform() const { return WifiPlatform{sim_, WifiLinkSettings::builtin(), record_}; }
  // The start-up path. It blocks until the coroutine has ended, so the simulated calls and the
  // file can be examined straight afterwards.
  void finish() { rt_.block_on(record_->finish_interrupted(platform())); }
  // The simulation's list grows through the whole test, so a test notes its size before a step and
  // compares only what came later. `first` must not exceed the present size. The list is taken
  // once into a local so that both iterators belong to the same vector.
  std::vector<SimCall> calls_since(std::size_t first) const {
    auto calls = sim_->calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()};
  }
  // The 30 s are the built-in command_timeout. They are expected for Op::up as well: bringing the
  // previous connection back is not held to the 20 s join_timeout.
  static SimCall call(Op op, const char* uuid) {
    return SimCall{.op = op, .uuid = uuid, .limit = 30s};
  }

  testing::LogCapture logs_;
  testing::TempDir dir_;
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  std::shared_ptr<SimWlan> sim_ = std::make_shared<SimWlan>();
  std::shared_ptr<LinkRecord> record_ =
      std::make_shared<LinkRecord>(dir_.path() / "state" / "wifi-link.json");
};

// Pins the order of the steps: each hotspot profile is brought down and then deleted, in the order
// recorded, and the user's own network comes up last. With two profiles that makes 2 x 2 + 1 = 5
// calls.
TEST_F(LinkRecordTest, ATeardownLeftBehindIsFinishedOnceAndLogged) {
  dir_.write_file("state/wifi-link.json",
                  link_record_text({kRecordedHome, {kRecordedHotspot, kRecordedOtherHotspot}}));
  finish();
  EXPECT_EQ(
      sim_->calls(),
      (std::vector<SimCall>{call(Op::down, kRecordedHotspot), call(Op::remove, kRecordedHotspot),
                            call(Op::down, kRecordedOtherHotspot),
                            call(Op::remove, kRecordedOtherHotspot), call(Op::up, kRecordedHome)}));
  EXPECT_FALSE(std::filesystem::exists(record_->file()));
  EXPECT_TRUE(logs_.contains("finishing an interrupted WiFi teardown"));
  EXPECT_TRUE(logs_.contains("previous WiFi connection brought back up"));
  EXPECT_TRUE(logs_.contains("interrupted WiFi teardown finished"));
  // Connection ids stay out of the log.
  EXPECT_EQ(logs_.first_mention("aaaaaaaa-"), std::nullopt);
  EXPECT_EQ(logs_.first_mention("bbbbbbbb-"), std::nullopt);

  // Nothing left to finish.
  const auto before = sim_->calls().size();
  // The first pass removed the file, so the second finds no record and must not touch the Wi-Fi
  // layer.
  finish();
  EXPECT_EQ(sim_->calls().size(), before);
}

// A failed `down` stops nothing: the delete and the return to the home network still follow in
// every case. The failure decides only what stays in the file. "refused" leaves none, while "tool
// missing" and "stopped at its limit" leave the hotspot profile without the home connection, so
// the second pass makes two calls instead of three.
TEST_F(LinkRecordTest, OnlyAStepThatCouldNotRunKeepsTheRecordAndTheNetworkComesUpOnce) {
  struct Case {
    const char* name;
    WlanFailure down_failure;
    // Whether the file is still there after the first pass.
    bool kept;
  };
  const Case cases[] = {
      // A profile gone with a restart of the network manager is refused, which is an answer.
      {"refused", {WlanFailure::Kind::exit_status, "exit code: 10", "no such connection"}, false},
      {"tool missing", {WlanFailure::Kind::cannot_start, "No such file or directory", ""}, true},
      {"stopped at its limit", {WlanFailure::Kind::timed_out, "timed out", ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write_file("state/wifi-link.json", link_record_text({kRecordedHome, {kRecordedHotspot}}));
    // Set up after the file is written and before the pass, so it hits the first `down` of this
    // case. The second pass relies on its own `down` going through, or the file would stay.
    sim_->fail_next(Op::down, c.down_failure);
    auto first = sim_->calls().size();
    finish();
    EXPECT_EQ(calls_since(first), (std::vector<SimCall>{call(Op::down, kRecordedHotspot),
                                                        call(Op::remove, kRecordedHotspot),
                                                        call(Op::up, kRecordedHome)}));
    EXPECT_EQ(std::filesystem::exists(record_->file()), c.kept);
    // A refused step left no file, so there is no second pass to check.
    if (!c.kept) continue;
    first = sim_->calls().size();
    finish();
    // No Op::up here: the home connection was brought up in the first pass and is no longer in the
    // file. Repeating it could pull the computer off a network the user has chosen since.
    EXPECT_EQ(calls_since(first), (std::vector<SimCall>{call(Op::down, kRecordedHotspot),
                                                        call(Op::remove, kRecordedHotspot)}));
    EXPECT_FALSE(std::filesystem::exists(record_->file()));
  }
}

// Follows one record through a link's whole life: begin_join, add_hotspot, a second join,
// drop_hotspot and link_ended, with an attempt to finish it in between.
TEST_F(LinkRecordTest, TheRecordIsPrivateHoldsUuidsOnlyAndAHeldOneIsNotFinished) {
  EXPECT_EQ(rt_.block_on(record_->begin_join(std::string(kRecordedHome))), kRecordedHome);
  rt_.block_on(record_->add_hotspot(kRecordedHotspot));
  struct stat info {};
  ASSERT_EQ(::stat(record_->file().c_str(), &info), 0);
  // The mask leaves the permission bits without the file type; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(parse_link_record(testing::read_file(record_->file())),
            (LinkRecordEntries{kRecordedHome, {kRecordedHotspot}}));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(record_->file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  // A link of this program holds it: nothing is finished behind its back.
  finish();
  // The file exists and names a hotspot, yet no call is made, because begin_join marked the record
  // as held in memory.
  EXPECT_TRUE(sim_->calls().empty());

  // A second join while on the program's own hotspot keeps the network recorded first.
  EXPECT_EQ(rt_.block_on(record_->begin_join(std::string(kRecordedHotspot))), kRecordedHome);
  // The recorded profiles go from {2} to {2, 3} and back to {2}, by the last digit of their ids.
  // Dropping only strikes the entry out, since the link has already deleted that profile itself,
  // so link_ended is left with the first hotspot to clear.
  rt_.block_on(record_->add_hotspot(kRecordedOtherHotspot));
  rt_.block_on(record_->drop_hotspot(kRecordedOtherHotspot));
  // No Op::up follows, because link_ended expects the link to have brought the previous connection
  // back before the call.
  rt_.block_on(record_->link_ended(platform(), true));
  EXPECT_EQ(sim_->calls(), (std::vector<SimCall>{call(Op::down, kRecordedHotspot),
                                                 call(Op::remove, kRecordedHotspot)}));
  EXPECT_FALSE(std::filesystem::exists(record_->file()));
}

// At the exit a held record is finished at once (its link gets no teardown of its own before
// the process ends); a file no link holds is left to the next start.
TEST_F(LinkRecordTest, AtTheExitOnlyAHeldRecordIsFinished) {
  // Written straight to disk instead of through begin_join, so the file exists while no link holds
  // it.
  dir_.write_file("state/wifi-link.json", link_record_text({kRecordedHome, {kRecordedHotspot}}));
  rt_.block_on(record_->finish_held(platform()));
  EXPECT_TRUE(sim_->calls().empty());
  EXPECT_TRUE(std::filesystem::exists(record_->file()));

  // Clears the file from the first half, so that the join below starts a new record and its
  // entries are the only ones finished at the exit.
  finish();
  EXPECT_EQ(rt_.block_on(record_->begin_join(std::string(kRecordedHome))), kRecordedHome);
  rt_.block_on(record_->add_hotspot(kRecordedOtherHotspot));
  // Counted after that clearing, whose calls would otherwise be mixed with those of finish_held.
  const auto first = sim_->calls().size();
  rt_.block_on(record_->finish_held(platform()));
  EXPECT_EQ(calls_since(first), (std::vector<SimCall>{call(Op::down, kRecordedOtherHotspot),
                                                      call(Op::remove, kRecordedOtherHotspot),
                                                      call(Op::up, kRecordedHome)}));
  EXPECT_FALSE(std::filesystem::exists(record_->file()));
  // Given up by the link: a later finish has nothing to do.
  const auto after = sim_->calls().size();
  rt_.block_on(record_->finish_held(platform()));
  finish();
  EXPECT_EQ(sim_->calls().size(), after);
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
