// The recording, file, USB, firmware, network and settings commands called by name as the frame
// calls them: arguments read from the call, the message each sends, and its JSON answer.
#include "plugins/quorvelle/commands/recording_file_bodies.h"

#include <gtest/gtest.h>

#include "plugins/quorvelle/commands/command_fixture_for_test.h"
#include "shell/testing_support/fake_launcher.h"

namespace tavio::quorvelle {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// One answer per message kind, so every command finds its reply.
void answer_everything(DeviceManagerCommand& message, const SharedDeviceState&) {
  using Done = std::expected<void, QuorvelleError>;
  (void)(test::reply_to<command::StartRecording>(message, Done{}) ||
         test::reply_to<command::PauseRecording>(message, Done{}) ||
         test::reply_to<command::ResumeRecording>(message, Done{}) ||
         test::reply_to<command::GetPendingRecordings>(
             message,
             std::vector<PendingRecording>{{1, "a.mp3", "A"}, {2, "b.mp3", std::nullopt}}) ||
         test::reply_to<command::SyncFiles>(message,
                                            SyncFilesReply{{"/cache/A_a.mp3"}, {{"A", "a.mp3"}}}) ||
         test::reply_to<command::DeleteRecordings>(message, Done{}) ||
         test::reply_to<command::GetStorageInfo>(message, StorageReply{1024, 4096}) ||
         test::reply_to<command::SetUsbMode>(message, std::optional<bool>()) ||
         test::reply_to<command::GetUsbMode>(message, std::optional<bool>(true)) ||
         test::reply_to<command::StartFirmwareUpdate>(message, Done{}) ||
         test::reply_to<command::CancelFirmwareUpdate>(
             message, std::expected<void, QuorvelleError>(
                          std::unexpected(QuorvelleError::internal("NO_OTA_ACTIVE")))));
}

class RecordingFileBodiesTest : public test::CommandFixture {};

TEST_F(RecordingFileBodiesTest, EachCommandReadsItsArgsSendsItsMessageAndAnswersJson) {
  script->on_message = answer_everything;
  auto launcher = std::make_shared<shell::test::FakeLauncher>();
  services->launcher = launcher;
  services->network_check = NetworkCheckSettings{{}, std::chrono::seconds(3)};
  const auto error = [](const QuorvelleError& e) { return error_object(e); };
  struct Row {
    const char* command;
    json payload;
    std::vector<std::string> sent;  // message names
    std::optional<json> ok;         // none: rejected with `err`
    json err = nullptr;
    std::vector<std::string> events = {};
  };
  const std::vector<Row> rows = {
      {"start_recording", json::object(), {"StartRecording"}, json()},
      {"start_recording", {{"args", {{"sessionId", "S1"}}}}, {"StartRecording"}, json()},
      {"start_recording",
       {{"args", {{"sessionId", 5}}}},
       {},
       std::nullopt,
       "invalid args `args` for command `start_recording`: invalid type: integer `5`, expected a "
       "string"},
      {"pause_recording", json::object(), {"PauseRecording"}, json()},
      {"resume_recording", json::object(), {"ResumeRecording"}, json()},
      {"get_pending_recordings",
       json::object(),
       {"GetPendingRecordings"},
       json::parse(R"([{"dir":"A","name":"a.mp3"},{"dir":"?","name":"b.mp3"}])")},
      {"sync_files",
       {{"args", {{"files", {{{"dir", "A"}, {"name", "a.mp3"}}}}}}},
       {"SyncFiles"},
       json(),
       nullptr,
       {"quorvelle:sync_completed"}},
      // A refused argument is the shell's error and announces nothing.
      {"sync_files",
       json::object(),
       {},
       std::nullopt,
       "invalid args `args` for command `sync_files`: command sync_files missing required key "
       "args"},
      {"delete_recordings",
       {{"args", {{"files", {{{"dir", "?"}, {"name", "b.mp3"}}}}}}},
       {},
       std::nullopt,
       error(QuorvelleError::invalid_argument("missing dir for delete; expected folder name"))},
      {"delete_recordings",
       {{"args", {{"files", {{{"dir", "A"}, {"name", "a.mp3"}}}}}}},
       {"DeleteRecordings"},
       json()},
      {"get_storage_info",
       json::object(),
       {"GetStorageInfo"},
       json::parse(R"({"freeMb":1024,"totalMb":4096})")},
      {"set_usb_mode", {{"args", {{"enabled", true}}}}, {"SetUsbMode"}, json()},
      {"set_usb_mode",
       {{"args", {{"enabled", "true"}}}},
       {},
       std::nullopt,
       "invalid args `args` for command `set_usb_mode`: invalid type: string \"true\", expected a "
       "boolean"},
      {"get_usb_mode", json::object(), {"GetUsbMode"}, json(true)},
      {"start_firmware_update",
       {{"args", {{"mode", "ble"}}}},
       {},
       std::nullopt,
       error(
           QuorvelleError::invalid_argument("either file_path or download_url must be provided"))},
      {"start_firmware_update",
       {{"args", {{"mode", "ble"}, {"downloadUrl", "https://fw/q.bin"}, {"targetVersion", "2"}}}},
       {"StartFirmwareUpdate"},
       json()},
      {"cancel_firmware_update",
       json::object(),
       {"CancelFirmwareUpdate"},
       std::nullopt,
       error(QuorvelleError::internal("NO_OTA_ACTIVE"))},
      {"check_network", json::object(), {}, json::parse(R"({"connected":false})")},
      {"open_bluetooth_settings", json::object(), {}, json()},
      {"open_bluetooth_privacy_settings", json::object(), {}, json()},
      {"open_network_settings", json::object(), {}, json()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.payload.dump());
    script->received.clear();
    events->clear();
    auto ran = run(row.command, row.payload);
    if (row.ok) {
      ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error().dump();
      EXPECT_EQ(json(*ran.outcome), *row.ok);
    } else {
      ASSERT_FALSE(ran.outcome.has_value()) << ran.outcome->dump();
      EXPECT_EQ(ran.outcome.error(), row.err);
    }
    EXPECT_EQ(script->received, row.sent);
    std::vector<std::string> names;
    for (const auto& event : *events) names.push_back(event.name);
    EXPECT_EQ(names, row.events);
  }
  EXPECT_EQ(launcher->runs(),
            (std::vector<std::vector<std::string>>{{"gnome-control-center", "bluetooth"},
                                                   {"gnome-control-center", "bluetooth"},
                                                   {"gnome-control-center", "wifi"}}));
}

}  // namespace
}  // namespace tavio::quorvelle
