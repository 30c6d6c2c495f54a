// The device plugin's recording, file, USB and network commands in the real program, against
// the recorder emulator (TAVIO_PLATFORM=sim, TAVIO_SIM_RECORDER): recording controls, the list,
// a download of two recordings into the offline cache, deletion, storage, the USB mode, and the
// internet check against a loopback listener; calls back to back and in the wrong order.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/headless_driver.h"
#include "testing/recorder/recorder_description.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace fs = std::filesystem;

// The id and the binding code stand a second time inside kFilesDescription. connect() sends these
// two while the emulated recorder is set up from the description, so a change to one place needs
// the same change in the other.
constexpr const char* kFilesRecorderId = "C0:FF:EE:00:00:07";
constexpr const char* kFilesCode = "0123456789abcdef";

// The test below checks several of these values literally: the storage answer repeats 1200 and
// 30000, and the recordings must come back in this order. The pair covers a plain .mp3 and an
// encrypted .wav, which get different names in the cache.
const char* kFilesDescription = R"({"id": "C0:FF:EE:00:00:07", "name": "Quorvelle-0007",
    "binding_code": "0123456789abcdef", "battery": 64, "free_mb": 1200, "total_mb": 30000,
    "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 1, "encrypted": false},
              {"directory": "20240105", "name": "REC0002.wav", "seconds": 1, "encrypted": true}]})";

std::string plugin(const char* command) { return std::string("plugin:quorvelle|") + command; }

// Many commands succeed with null, and a missing "ok" also yields null here. The EXPECT is
// therefore what tells a null success from an error answer; comparing the returned value alone
// would not.
json ok_of(const json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", json());
}

// The error is returned as it came, since it can be an object with "message" and "error_code" or a
// bare string.
json err_of(const json& answer) {
  EXPECT_TRUE(answer.contains("err")) << answer.dump();
  return answer.value("err", json());
}

std::string read_all(const fs::path& path) { return tavio::testing::read_file(path); }

// Connects the program to the emulated recorder.
void connect(HeadlessDriver& tavio) {
  const json found = ok_of(tavio.call(plugin("start_scan"), {{"args", {{"timeoutSec", 2}}}}, 30s));
  ASSERT_TRUE(found.is_array()) << found.dump();
  const json connected =
      tavio.call(plugin("connect"),
                 {{"args", {{"deviceId", kFilesRecorderId}, {"bindingCode", kFilesCode}}}}, 60s);
  // A failed ASSERT returns from this helper only, and the calling test goes on with its next
  // line.
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
}

// The steps build on each other: the unconnected calls must precede connect(), the download needs
// the recordings that the deletion later removes, and events left over from one step would be met
// by the next wait for the same name.
TEST(QuorvelleFilesBlackBox, RecordListDownloadDeleteAndUsbModeOnTheEmulatedRecorder) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("recorder.json", kFilesDescription);
  // The test loads the same description the program is given, so that it has the recordings' bytes
  // to compare the downloads with.
  auto recorder = tavio::testing::recorder::load_recorder_description(description);
  ASSERT_TRUE(recorder.has_value()) << recorder.error();
  HeadlessDriver tavio(
      {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_SIM_RECORDER", description.string()}}});

  // Before any connection: the recording controls that need the recorder say so, pause and
  // resume still answer, and a download is announced as failed.
  const json not_connected = {{"message", "connection error: NOT_CONNECTED"},
                              {"error_code", "QUORVELLE_CONNECTION_ERROR"}};
  EXPECT_EQ(err_of(tavio.call(plugin("start_recording"))), not_connected);
  EXPECT_EQ(ok_of(tavio.call(plugin("pause_recording"))), json());
  EXPECT_EQ(ok_of(tavio.call(plugin("resume_recording"))), json());
  const json files = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"},
                                     {"dir":"20240105","name":"REC0002.wav"}])");
  EXPECT_EQ(err_of(tavio.call(plugin("sync_files"), {{"args", {{"files", files}}}})),
            not_connected);
  // Taking this event here leaves the later wait for the same name to the folderless download's
  // own failure.
  EXPECT_EQ(tavio.wait_event("quorvelle:sync_failed", 5s),
            (json{{"error", "connection error: NOT_CONNECTED"}, {"retryCount", 0}}));

  connect(tavio);

  // Recording controls back to back, without waiting for each answer.
  tavio.send_raw(
      R"({"id":"start","cmd":"plugin:quorvelle|start_recording","args":{"args":{"sessionId":"S-1"}}})");
  tavio.send_raw(R"({"id":"pause","cmd":"plugin:quorvelle|pause_recording","args":{}})");
  tavio.send_raw(R"({"id":"resume","cmd":"plugin:quorvelle|resume_recording","args":{}})");
  EXPECT_EQ(ok_of(tavio.wait_answer("start", 30s)), json());
  EXPECT_EQ(ok_of(tavio.wait_answer("pause", 30s)), json());
  EXPECT_EQ(ok_of(tavio.wait_answer("resume", 30s)), json());
  // The stop answers with the session id that was passed to the start.
  EXPECT_EQ(ok_of(tavio.call(plugin("stop_recording"), json::object(), 30s)), "S-1");

  // The list is exactly the two described recordings, in their order: the session just started and
  // stopped adds no entry.
  EXPECT_EQ(ok_of(tavio.call(plugin("get_pending_recordings"), json::object(), 30s)), files);

  // A recording listed without a folder cannot be downloaded or deleted.
  const json folderless = json::parse(R"([{"dir":"?","name":"REC0001.mp3"}])");
  EXPECT_EQ(err_of(tavio.call(plugin("sync_files"), {{"args", {{"files", folderless}}}}, 30s))
                .value("error_code", ""),
            "QUORVELLE_PROTOCOL_ERROR");
  EXPECT_EQ(tavio.wait_event("quorvelle:sync_failed", 5s).value("error", ""),
            "protocol error: missing dir for download; expected folder name");
  // Its one progress step (the start of the folderless file) went out before the failure.
  EXPECT_EQ(tavio.wait_event("quorvelle:sync_progress", 5s),
            json::parse(R"({"completed":0,"total":1,"currentFile":"REC0001.mp3",
                            "bytesTransferred":0,"bytesTotal":0})"));
  // The same missing folder is an argument error for a deletion but a protocol error for a
  // download.
  EXPECT_EQ(err_of(tavio.call(plugin("delete_recordings"), {{"args", {{"files", folderless}}}})),
            (json{{"message", "invalid argument: missing dir for delete; expected folder name"},
                  {"error_code", "QUORVELLE_INVALID_ARGUMENT"}}));

  // The download of both, with a storage query sent right behind it: it waits its turn.
  tavio.send_raw(
      json(
          {{"id", "sync"}, {"cmd", plugin("sync_files")}, {"args", {{"args", {{"files", files}}}}}})
          .dump());
  tavio.send_raw(R"({"id":"storage","cmd":"plugin:quorvelle|get_storage_info","args":{}})");
  EXPECT_EQ(ok_of(tavio.wait_answer("sync", 60s)), json());
  EXPECT_EQ(ok_of(tavio.wait_answer("storage", 30s)),
            json::parse(R"({"freeMb":1200,"totalMb":30000})"));
  std::vector<json> progress;
  // Two files give four steps. The first has nothing completed and a total size of 0, the last has
  // 2 of 2; the default of -1 makes an absent field fail too.
  for (int i = 0; i < 4; ++i) progress.push_back(tavio.wait_event("quorvelle:sync_progress", 5s));
  EXPECT_EQ(progress[0].value("completed", -1), 0);
  EXPECT_EQ(progress[0].value("bytesTotal", -1), 0);
  EXPECT_EQ(progress[3].value("completed", -1), 2);
  EXPECT_EQ(progress[3].value("total", -1), 2);
  const json completed = tavio.wait_event("quorvelle:sync_completed", 5s);
  EXPECT_EQ(completed.value("fileCount", 0), 2);
  EXPECT_EQ(completed["deviceFiles"], files);
  const fs::path cache =
      tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle/offline-cache";
  // Folder and name are joined by an underscore, and a name not ending in .mp3 gets that ending
  // added: REC0001.mp3 keeps its name, while REC0002.wav becomes REC0002.wav.mp3.
  const std::vector<std::string> written = {(cache / "20240105_REC0001.mp3").string(),
                                            (cache / "20240105_REC0002.wav.mp3").string()};
  EXPECT_EQ(completed["localFiles"], json(written));
  for (std::size_t i = 0; i < 2; ++i) {
    // Both files must equal the recorder's stored bytes, the one marked encrypted as well. Index i
    // pairs them because the description, the request and the written paths share one order.
    const auto& stored = recorder->files[i].stored;
    EXPECT_EQ(read_all(written[i]), std::string(stored.begin(), stored.end())) << written[i];
  }

  EXPECT_EQ(ok_of(tavio.call(plugin("delete_recordings"), {{"args", {{"files", files}}}}, 30s)),
            json());
  EXPECT_EQ(ok_of(tavio.call(plugin("get_pending_recordings"), json::object(), 30s)),
            json::array());

  // The answer is the mode now set, not null as for the other controls.
  EXPECT_EQ(ok_of(tavio.call(plugin("set_usb_mode"), {{"args", {{"enabled", true}}}}, 30s)),
            json(true));
  EXPECT_EQ(ok_of(tavio.call(plugin("get_usb_mode"), json::object(), 30s)), json(true));
  EXPECT_EQ(ok_of(tavio.call(plugin("set_usb_mode"), {{"args", {{"enabled", false}}}}, 30s)),
            json(false));
  // Without "enabled" the error is a plain string, not the usual object.
  EXPECT_TRUE(err_of(tavio.call(plugin("set_usb_mode"), {{"args", json::object()}})).is_string());

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

// A loopback port that takes connections into its backlog; `listening` false refuses them.
struct Port {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t number = 0;
  explicit Port(bool listening) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one; getsockname then reads
    // back which.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    number = ntohs(address.sin_port);
    if (listening) {
      // The kernel completes connections for a listening socket by itself, so no accept is needed.
      // A port that is bound without listening refuses them, and stays reserved while the
      // descriptor is open.
      EXPECT_EQ(::listen(fd, 4), 0);
    }
  }
  ~Port() { ::close(fd); }
  std::string target() const { return "127.0.0.1:" + std::to_string(number); }
};

TEST(QuorvelleFilesBlackBox, TheInternetCheckTriesItsTargetsInOrder) {
  // Both ports live until the test ends, so their numbers stay distinct and taken through both
  // cases.
  Port refusing(false);
  Port listening(true);
  struct Case {
    std::string targets;
    bool connected;
  };
  // The first case puts the refusing target in front, so a true answer shows that the check went
  // on to the second. With the refusing one alone the answer is false.
  for (const auto& [targets, connected] :
       {Case{refusing.target() + "," + listening.target(), true}, Case{refusing.target(), false}}) {
    SCOPED_TRACE(targets);
    HeadlessDriver tavio(
        {.env = {{"TAVIO_PLATFORM", "sim"}, {"TAVIO_NETWORK_CHECK_TARGETS", targets}}});
    // Having no connection is still an "ok" answer, with false inside, and not an error.
    EXPECT_EQ(ok_of(tavio.call(plugin("check_network"))), (json{{"connected", connected}}));
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

}  // namespace
