// The bulk download of the real program on its own platform (BlueZ and the Secret Service, no
// simulation) with a keyring that stays locked from its daemon's start: the fake BlueZ with the
// recorder emulator on a bus of the test's own, a gnome-keyring on the same bus as the session
// bus, and the fake cloud API.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/runtime.h"
#include "testing/bluez/recorder_on_bluez.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/recorder/recorder_description.h"
#include "testing/temp_dir.h"

namespace bulk_keyring_test {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::ScriptedResponse;
namespace recorder = tavio::testing::recorder;
namespace bluez = tavio::testing::bluez;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:61";
constexpr const char* kCode = "KEYRINGCODE00061";
constexpr const char* kUser = "user-61";
constexpr const char* kSerial = "QV-0061";

const char* kDescription = R"({"id": "C0:FF:EE:00:00:61", "name": "Quorvelle-0061",
    "binding_code": "KEYRINGCODE00061", "battery": 80, "firmware": "2.3.5",
    "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 1, "encrypted": true},
              {"directory": "20240105", "name": "REC0002.mp3", "seconds": 1, "encrypted": true}]})";

std::string cmd(const char* command) { return std::string("plugin:quorvelle|") + command; }

class BulkDownloadKeyring : public ::testing::Test {
 protected:
  BulkDownloadKeyring() {
    for (int i = 1; i <= 6; ++i) api.add_recording_session("sess-" + std::to_string(i));
    api.route("GET", "/api/v1/ml-velmar/user/",
              {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
    api.accept_tokens({"tok"});
  }

  void SetUp() override {
    auto loaded =
        recorder::load_recorder_description(dir.write_file("recorder.json", kDescription));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    auto started = bluez::RecorderOnBluez::start(rt, *loaded);
    if (!started && started.error().skip) GTEST_SKIP() << started.error().why;
    ASSERT_TRUE(started.has_value()) << started.error().why;
    on_bluez = std::move(*started);
  }

  std::unique_ptr<HeadlessDriver> start() {
    return std::make_unique<HeadlessDriver>(
        on_bluez.program_options({{"TAVIO_API_CA_FILE", api.ca_file().string()}}));
  }

  void sign_in(HeadlessDriver& tavio) {
    EXPECT_EQ(tavio.call("session_engine_start", {{"userId", kUser}})["ok"], nullptr);
    EXPECT_EQ(tavio.call("session_engine_provide_token",
                         {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
              nullptr);
  }

  static json connect(HeadlessDriver& tavio) {
    const json scan = tavio.call(cmd("start_scan"), {{"args", {{"timeoutSec", 2}}}}, 30s);
    EXPECT_TRUE(scan.contains("ok")) << scan;
    return tavio.call(cmd("connect"),
                      {{"args", {{"deviceId", kRecorderId}, {"bindingCode", kCode}}}}, 60s);
  }

  static json start_bulk(HeadlessDriver& tavio) {
    return tavio.call("bulk_download_start", {{"userId", kUser}, {"deviceSerial", kSerial}}, 30s);
  }

  static std::size_t logged_count(const HeadlessDriver& tavio, std::string_view needle) {
    std::size_t n = 0;
    const std::string err = tavio.stderr_text();
    for (auto at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1)) ++n;
    return n;
  }

  tavio::runtime::Runtime rt{tavio::runtime::Runtime::Options{.worker_threads = 1}};
  FakeCloudApi api;
  tavio::testing::TempDir dir{"bulk-keyring"};
  bluez::RecorderOnBluez on_bluez;
};

// The code is kept while the keyring is open; then the keyring's daemon is replaced by one that
// stays locked (a log-in that does not unlock it). The bulk download is refused as locked and
// takes nothing off the recorder; once the keyring is unlocked each recording is sent once. A
// program started in that state and connecting is told that the keyring is locked.
TEST_F(BulkDownloadKeyring, AKeyringLockedSinceItsDaemonStartedIsToldLockedAndSendsOnceUnlocked) {
  auto tavio = start();
  sign_in(*tavio);
  const json connected = connect(*tavio);
  ASSERT_TRUE(connected.contains("ok")) << connected << tavio->stderr_text();

  auto restarted = on_bluez.keyring->restart(/*locked=*/true);
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  const json refused = start_bulk(*tavio);
  ASSERT_TRUE(refused.contains("err")) << refused << tavio->stderr_text();
  EXPECT_NE(refused["err"].dump().find("locked: unlock the keyring, then retry"), std::string::npos)
      << refused;
  EXPECT_EQ(logged_count(*tavio, "[bulk_download] Starting file"), 0u) << tavio->stderr_text();
  EXPECT_EQ(logged_count(*tavio, "Decryption failed"), 0u);

  auto unlocked = on_bluez.keyring->unlock();
  ASSERT_TRUE(unlocked.has_value()) << unlocked.error();
  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  const json complete = tavio->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["downloaded"], 2) << complete;
  EXPECT_EQ(complete["decryptFailed"], 0) << complete;
  EXPECT_TRUE(tavio::testing::eventually(
      [&] {
        return api.answered_upload_count("REC0001.mp3") == 1 &&
               api.answered_upload_count("REC0002.mp3") == 1;
      },
      30s))
      << tavio->stderr_text();
  EXPECT_EQ(tavio->finish().exit_code, 0);
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0002.mp3"), 1);

  restarted = on_bluez.keyring->restart(/*locked=*/true);
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  auto fresh = start();
  const json not_kept = connect(*fresh);
  ASSERT_TRUE(not_kept.contains("err")) << not_kept;
  EXPECT_EQ(not_kept["err"]["message"],
            "internal error: the credential store is locked: unlock the keyring, then retry")
      << not_kept;
  EXPECT_EQ(fresh->finish().exit_code, 0);
}

}  // namespace bulk_keyring_test
