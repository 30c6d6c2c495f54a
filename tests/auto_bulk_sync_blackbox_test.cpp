// The automatic bulk sync in the real program: `tavio --headless` on the simulated platform with
// the recorder emulator and the fake cloud API. The UI only hands over the user's identity; the
// program downloads by itself once the recorder is within reach (over Bluetooth LE or its USB
// volume), once per quiet period, and asks for the identity when it lacks it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::files_below;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::ScriptedResponse;
namespace fs = std::filesystem;

// describe() writes this id and the code below into the recorder's description and connect()
// presents the same pair, so both sides change together.
constexpr const char* kAutoSyncRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kAutoSyncCode = "AUTOSYNCCODE0001";
constexpr const char* kAutoSyncUser = "user-1";
// Relative to the program's home directory. The kill test looks below it for recordings still
// waiting for their upload.
constexpr const char* kStoreDir = ".local/share/com.Tavio.dev/Tavio_data/quorvelle";

// The check runs again about every 50 ms until it holds or the limit passes, so it has to read
// fresh state on each call, as the lambdas below do with the log and the upload counts.
template <typename Check>
bool soon(Check check, std::chrono::milliseconds limit = 30s) {
  return tavio::testing::eventually(check, limit, 50ms);
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class AutoBulkSyncBlackBox : public ::testing::Test {
 protected:
  AutoBulkSyncBlackBox() {
    // Eight sessions are more than a test here needs; the largest recorder holds four recordings.
    for (int i = 1; i <= 8; ++i) api.add_recording_session("sess-" + std::to_string(i));
    api.route("GET", "/api/v1/ml-velmar/user/",
              {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
    // This has to be the token start_engine() hands over.
    api.accept_tokens({"tok"});
    // The mount table exists but is empty before the program starts, so no volume is in sight
    // until a test replaces the file.
    dir.write_file("mounts", "");
  }

  // Writes recorder.json and returns its path; a second call in the same test would overwrite the
  // first description. The recordings live under the fixture's own directory, not in the program's
  // home, so what one program deletes there stays deleted for the next.
  fs::path describe(json files, int frame_interval_us = 500) {
    return dir.write_file("recorder.json", json{{"id", kAutoSyncRecorderId},
                                                {"name", "Quorvelle-0001"},
                                                {"binding_code", kAutoSyncCode},
                                                {"frame_interval_us", frame_interval_us},
                                                {"recordings_dir", recorder_dir().string()},
                                                {"files", std::move(files)},
                                                {"sessions", json::array()}}
                                               .dump());
  }

  // The kill test passes the first program's home so that the second one opens the same store. The
  // driver is a local of the test body and is therefore destroyed before the fixture's api and
  // dir, which the program uses.
  std::unique_ptr<HeadlessDriver> start(const fs::path& description, fs::path home = {}) {
    return std::make_unique<HeadlessDriver>(
        HeadlessOptions{.env = {{"TAVIO_PLATFORM", "sim"},
                                {"TAVIO_SIM_RECORDER", description.string()},
                                {"TAVIO_SIM_MOUNTS", (dir / "mounts").string()},
                                {"TAVIO_API_CA_FILE", api.ca_file().string()}},
                        .home = std::move(home)});
  }

  // The token and base URL belong to the session engine. The automatic sync gets its user id
  // through a separate call, which lets a test leave that one out.
  void start_engine(HeadlessDriver& tavio) {
    EXPECT_EQ(tavio.call("session_engine_start", {{"userId", kAutoSyncUser}})["ok"], nullptr);
    EXPECT_EQ(tavio.call("session_engine_provide_token",
                         {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
              nullptr);
  }

  // Returns nothing because ASSERT_TRUE needs a void function; a failure ends this helper, not the
  // test that called it.
  static void connect(HeadlessDriver& tavio) {
    const json connected = tavio.call(
        "plugin:quorvelle|connect",
        {{"args", {{"deviceId", kAutoSyncRecorderId}, {"bindingCode", kAutoSyncCode}}}}, 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected;
  }

  fs::path recorder_dir() const { return dir.path() / "recorder"; }

  FakeCloudApi api;
  tavio::testing::TempDir dir{"auto-bulk-sync-blackbox"};
};

// Two directories and both plain and encrypted recordings, so one run covers each combination of
// listing and decoding.
const json kThreeFiles = json::array(
    {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 1}, {"encrypted", false}},
     {{"directory", "20240105"}, {"name", "REC0002.mp3"}, {"seconds", 1}, {"encrypted", true}},
     {{"directory", "20240106"}, {"name", "REC0003.mp3"}, {"seconds", 1}, {"encrypted", true}}});

TEST_F(AutoBulkSyncBlackBox, AConnectedRecorderIsDownloadedOnceWithoutTheStartCommand) {
  auto tavio = start(describe(kThreeFiles));
  start_engine(*tavio);
  // No serial: the program takes the one the connected recorder reports. Handed over twice back
  // to back, as a UI that signs in and refreshes does.
  EXPECT_EQ(tavio->call("auto_bulk_sync_provide_auth", {{"userId", kAutoSyncUser}})["ok"], nullptr);
  EXPECT_EQ(tavio->call("auto_bulk_sync_provide_auth", {{"userId", kAutoSyncUser}})["ok"], nullptr);
  connect(*tavio);

  // Each wait has to move past the events it has already returned: the second wait for this same
  // event further down expects null.
  const json complete = tavio->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["reason"], "complete") << complete;
  EXPECT_EQ(complete["downloaded"], 3) << complete;
  EXPECT_EQ(complete["failed"], 0) << complete;
  // The complete event counts downloads, and an upload may still be under way when it arrives, so
  // the uploads get a wait of their own.
  EXPECT_TRUE(soon([&] {
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count("REC0002.mp3") == 1 &&
           api.answered_upload_count("REC0003.mp3") == 1;
  })) << tavio->stderr_text();
  EXPECT_TRUE(files_below(recorder_dir() / "RECORD").empty());

  // The run's own state changes bring another pass after the quiet period: it finds the
  // recorder empty and starts nothing.
  EXPECT_TRUE(soon([&] {
    // Waiting for this line first gives the silence checked next its meaning: the later pass has
    // really run, rather than being still to come.
    return tavio->stderr_text().find("[auto_bulk_sync] reconcile: probe found 0 files") !=
           std::string::npos;
  })) << tavio->stderr_text();
  EXPECT_TRUE(tavio->wait_event("bulk_download:complete", 3s).is_null());
  // Taken after the three quiet seconds, so that a late second start would be counted as well.
  const std::string log = tavio->stderr_text();
  // Two handovers of the identity and at least two passes must still add up to a single start.
  EXPECT_EQ(occurrences(log, "[auto_bulk_sync] Bulk sync started successfully"), 1u) << log;
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0002.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0003.mp3"), 1);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(AutoBulkSyncBlackBox, AnEmptyRecorderStartsNoRun) {
  auto tavio = start(describe(json::array()));
  start_engine(*tavio);
  EXPECT_EQ(tavio->call("auto_bulk_sync_provide_auth", {{"userId", kAutoSyncUser}})["ok"], nullptr);
  connect(*tavio);
  EXPECT_TRUE(soon([&] {
    // The user in the line shows that the identity had arrived and that the pass stopped because
    // of the empty recorder. The dash is part of the text and has to match the program's log
    // exactly.
    return tavio->stderr_text().find(
               "[auto_bulk_sync] reconcile: probe found 0 files \u2014 skipping (user=user-1)") !=
           std::string::npos;
  })) << tavio->stderr_text();
  EXPECT_TRUE(tavio->wait_event("bulk_download:complete", 2s).is_null());
  // A run that began but did not finish within the two seconds would send no complete event, so
  // the log is searched for its start too.
  EXPECT_EQ(tavio->stderr_text().find("[auto_bulk_sync] reconcile: triggering bulk sync"),
            std::string::npos);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(AutoBulkSyncBlackBox, WithoutAUserIdTheUiIsAskedAndARefusedIdIsNotKept) {
  auto tavio = start(describe(kThreeFiles));
  start_engine(*tavio);
  // A sign-out before any sign-in is harmless.
  EXPECT_EQ(tavio->call("auto_bulk_sync_clear_auth")["ok"], nullptr);
  // The request for an identity awaited below also shows that this refused value was not stored.
  EXPECT_EQ(tavio->call("auto_bulk_sync_provide_auth", {{"userId", ""}})["err"],
            "the user id is empty");
  connect(*tavio);
  // Its payload is null, as a wait's time-out would be: look for the event line itself.
  EXPECT_TRUE(soon([&] {
    // Goes through the whole output again on each poll, so an event that came before the wait is
    // found too. Lines that are not objects are skipped because value() throws on them.
    for (const auto& line : tavio->output_lines()) {
      if (line.is_object() && line.value("event", "") == "quorvelle:auto_bulk_sync_token_needed")
        return true;
    }
    return false;
  })) << tavio->stderr_text();
  EXPECT_TRUE(tavio->wait_event("bulk_download:complete", 2s).is_null());

  // Handed over now, the same recorder is downloaded.
  EXPECT_EQ(tavio->call("auto_bulk_sync_provide_auth", {{"userId", kAutoSyncUser}})["ok"], nullptr);
  // There is no second connect: handing over the identity is enough to start the run on the link
  // that is already up.
  const json complete = tavio->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["downloaded"], 3) << complete;
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// This test never calls connect(), so the mounted volume is the only way to the recordings.
TEST_F(AutoBulkSyncBlackBox, TheRecordersUsbVolumeStartsARunOverUsb) {
  const json plain = json::array(
      {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 1}, {"encrypted", false}},
       {{"directory", "20240105"}, {"name", "REC0002.mp3"}, {"seconds", 1}, {"encrypted", false}}});
  auto tavio = start(describe(plain));
  start_engine(*tavio);
  // With no connected recorder to report a serial, the caller supplies it.
  EXPECT_EQ(tavio->call("auto_bulk_sync_provide_auth",
                        {{"userId", kAutoSyncUser}, {"deviceSerial", "QV-0001"}})["ok"],
            nullptr);
  // One line in mount table form: device, mount point, file system, options. The mount point is
  // the directory that holds the emulated recorder's files.
  const auto staged = dir.write_file(
      "mounts.new", "/dev/sdb1 " + recorder_dir().string() + " vfat rw,x-removable 0 0\n");
  // The rename swaps the finished table in as one step, so the program cannot read a half-written
  // line.
  fs::rename(staged, dir / "mounts");

  const json downloaded = tavio->wait_event("bulk_download:file_downloaded", 60s);
  EXPECT_EQ(downloaded["transferMethod"], "usb") << downloaded << tavio->stderr_text();
  const json complete = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["downloaded"], 2) << complete;
  EXPECT_TRUE(soon([&] {
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count("REC0002.mp3") == 1;
  }));
  EXPECT_TRUE(files_below(recorder_dir() / "RECORD").empty());
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(AutoBulkSyncBlackBox, KilledInTheMiddleTheNextProgramSyncsTheRestByItself) {
  json files = json::array();
  for (int i = 1; i <= 4; ++i) {
    files.push_back({{"directory", "20240107"},
                     {"name", "REC000" + std::to_string(i) + ".mp3"},
                     {"seconds", 4},
                     {"encrypted", true}});
  }
  // Ten times the default frame interval, with four recordings of four seconds, stretches the
  // transfer so that the kill can land before the last one.
  const auto description = describe(files, 5000);
  auto first = start(description);
  start_engine(*first);
  EXPECT_EQ(first->call("auto_bulk_sync_provide_auth", {{"userId", kAutoSyncUser}})["ok"], nullptr);
  connect(*first);
  // At least one recording is off the recorder at this point; more may follow before the kill
  // takes effect, so the checks below assume no fixed number.
  ASSERT_TRUE(first->wait_event("bulk_download:file_downloaded", 120s).is_object())
      << first->stderr_text();
  const fs::path home = first->home();
  first->kill();

  // The identity lives only in memory: the next program is handed it again.
  auto second = start(description, home);
  start_engine(*second);
  EXPECT_EQ(second->call("auto_bulk_sync_provide_auth", {{"userId", kAutoSyncUser}})["ok"],
            nullptr);
  connect(*second);
  const json complete = second->wait_event("bulk_download:complete", 240s);
  ASSERT_TRUE(complete.is_object()) << second->stderr_text();
  EXPECT_EQ(complete["failed"], 0) << complete;
  // What the first program had already taken off the recorder is not listed again; the rest is
  // uploaded once each.
  const int left = complete["totalDiscovered"].get<int>();
  // If the first program took one recording, three are left and three must be downloaded; if it
  // took two, two and two. At least one must remain, or the second program would have nothing to
  // show.
  EXPECT_GE(left, 1) << complete;
  EXPECT_EQ(complete["downloaded"], left) << complete;
  EXPECT_TRUE(soon([&] {
    // The sum starts from zero on each poll. It may exceed the number left, since recordings taken
    // by the first program can be uploaded as well: three left and one earlier upload make four.
    int uploaded = 0;
    for (int i = 1; i <= 4; ++i) {
      uploaded += api.answered_upload_count("REC000" + std::to_string(i) + ".mp3");
    }
    return uploaded >= left;
  })) << second->stderr_text();
  // Listed before the upload counts are read. In the other order a recording could be uploaded and
  // leave the cache between the two, and would look lost.
  const auto kept =
      files_below(second->home() / kStoreDir / "offline-cache" / kAutoSyncUser / "Quorvelle-0001");
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "REC000" + std::to_string(i) + ".mp3";
    const int uploads = api.answered_upload_count(name);
    // Both programs talk to the same fake API, so this limit covers the two of them together.
    EXPECT_LE(uploads, 1) << name;
    // Taken off the recorder before the kill and not yet uploaded: kept for a later upload.
    if (uploads == 0) {
      EXPECT_TRUE(kept.contains("20240107/" + name)) << name << " " << testing::PrintToString(kept);
    }
  }
  // Together with the loop above this accounts for all four: each is off the recorder and either
  // uploaded once or kept in the cache.
  EXPECT_TRUE(files_below(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_below(recorder_dir() / "RECORD"));
  EXPECT_EQ(second->finish().exit_code, 0);
}

}  // namespace
