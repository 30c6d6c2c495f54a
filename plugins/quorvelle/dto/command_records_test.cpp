#include "plugins/quorvelle/dto/command_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "plugins/quorvelle/dto/device_file_names.h"

namespace tavio::quorvelle {
namespace {

using nlohmann::json;

template <typename R>
std::string read_error(const char* text) {
  auto r = tavio::json::read_record<R>(json::parse(text));
  return r ? std::string("<read>") : r.error();
}

TEST(CommandRecords, ArgumentRecordsReadTheirKeysAndRefuseBadValues) {
  auto connect = tavio::json::read_record<ConnectArgs>(json::parse(R"({"deviceId":"D1"})"));
  ASSERT_TRUE(connect.has_value());
  EXPECT_EQ(*connect, (ConnectArgs{"D1", std::nullopt, std::nullopt}));
  auto connect_array = tavio::json::read_record<ConnectArgs>(json::parse(R"(["D1", "Q1"])"));
  ASSERT_TRUE(connect_array.has_value());
  EXPECT_EQ(*connect_array, (ConnectArgs{"D1", "Q1", std::nullopt}));

  auto scan = tavio::json::read_record<StartScanArgs>(json::parse(R"({"timeoutSec":30})"));
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->timeout_sec, 30u);
  auto firmware = tavio::json::read_record<StartFirmwareUpdateArgs>(json::parse(R"({"mode":"ble"})"));
  ASSERT_TRUE(firmware.has_value());
  EXPECT_EQ(*firmware, (StartFirmwareUpdateArgs{"ble", {}, {}, {}, {}}));
  auto usb = tavio::json::read_record<SetUsbModeArgs>(json::parse(R"({"enabled":true})"));
  ASSERT_TRUE(usb.has_value());
  EXPECT_TRUE(usb->enabled);

  EXPECT_EQ(read_error<ConnectArgs>(R"({"deviceName":"x"})"), "missing field `deviceId`");
  EXPECT_EQ(read_error<ConnectArgs>(R"([])"), "invalid length 0, expected struct ConnectArgs with 3 elements");
  EXPECT_EQ(read_error<StartScanArgs>(R"({})"), "<read>");
  EXPECT_EQ(read_error<StartScanArgs>(R"({"timeoutSec":-5})"), "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(read_error<StartScanArgs>(R"({"timeoutSec":2.5})"), "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(read_error<StartScanArgs>(R"([])"), "invalid length 0, expected struct StartScanArgs with 1 element");
  EXPECT_EQ(read_error<SetUsbModeArgs>(R"({})"), "missing field `enabled`");
  EXPECT_EQ(read_error<SetUsbModeArgs>(R"({"enabled":"true"})"), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_error<StartFirmwareUpdateArgs>(R"({"filePath":"/x"})"), "missing field `mode`");
  EXPECT_EQ(read_error<DeleteRecordingsArgs>(R"({"files":[{"dir":"A"}]})"), "missing field `name`");
  EXPECT_EQ(read_error<DeleteRecordingsArgs>(R"({"files":[]})"), "<read>");
}

TEST(CommandRecords, ResultsAndPayloadsAreWrittenInTheirKeyOrder) {
  const std::pair<nlohmann::ordered_json, const char*> cases[] = {
      {to_json(ConnectResultDto{}), R"({"confirmedBindingCode":null})"},
      {to_json(BatteryInfoDto{87}), R"({"batteryPercent":87})"},
      {to_json(StorageInfoDto{100, 30000}), R"({"freeMb":100,"totalMb":30000})"},
      {to_json(NetworkStatusDto{true}), R"({"connected":true})"},
      {to_json(BluetoothStatusDto{false, "prompt_required"}), R"({"available":false,"permissionStatus":"prompt_required"})"},
      {to_json(std::vector<PendingRecordingDto>{{"A", "r1.opus"}, {"B", "r2.opus"}}),
       R"([{"dir":"A","name":"r1.opus"},{"dir":"B","name":"r2.opus"}])"},
      {to_json(SyncCompletedPayload{{"/c/a.wav", "/c/b.wav"}, {}}),
       R"({"fileCount":2,"localFiles":["/c/a.wav","/c/b.wav"],"deviceFiles":[]})"},
      {to_json(SyncFailedPayload{"sync error: file_list_timeout", 0}),
       R"({"error":"sync error: file_list_timeout","retryCount":0})"},
      {to_json(SyncFailedPayload{"sync error: x", 0, {"/c/A_a.mp3"}, {{"A", "a.mp3"}}}),
       R"({"error":"sync error: x","retryCount":0,"localFiles":["/c/A_a.mp3"],)"
       R"("deviceFiles":[{"dir":"A","name":"a.mp3"}]})"},
      {to_json(StreamStateDto{StreamStateDto::Kind::paused, 0, 0, std::nullopt, "", false}), R"({"type":"paused"})"},
      {to_json(StreamStateDto{StreamStateDto::Kind::uploading, 2048, 3, std::nullopt, "", false}),
       R"({"type":"uploading","bytesUploaded":2048,"chunksUploaded":3})"},
      {to_json(StreamStateDto{StreamStateDto::Kind::failed, 0, 0, std::nullopt, "stream input closed", true}),
       R"({"type":"failed","code":null,"message":"stream input closed","recoverable":true})"},
      {to_json(StreamErrorDto{std::nullopt, "R1", "INPUT_CLOSED", "stream input closed", true}),
       R"({"sessionId":null,"recordingId":"R1","code":"INPUT_CLOSED","message":"stream input closed","recoverable":true})"},
      {to_json(OtaStatePayload{OtaStatus::transferring, OtaMode::wifi, std::numeric_limits<double>::quiet_NaN(), 10, 20,
                               "2.1.0", std::nullopt, std::nullopt}),
       R"({"status":"transferring","mode":"wifi","progress":null,"transferredBytes":10,"totalBytes":20,"targetVersion":"2.1.0","errorCode":null,"errorMessage":null})"},
      {to_json(OtaStatePayload{OtaStatus::cancelled, OtaMode::ble, 0.5, 0, 0, {}, {}, {}}),
       R"({"status":"cancelled","mode":"ble","progress":0.5,"transferredBytes":0,"totalBytes":0,"targetVersion":null,"errorCode":null,"errorMessage":null})"},
      {to_json(OtaCompletedPayload{}), R"({"targetVersion":null})"},
      {to_json(OtaFailedPayload{"OTA_TIMEOUT", "timed out", OtaStatus::finalizing, true}),
       R"({"errorCode":"OTA_TIMEOUT","errorMessage":"timed out","status":"finalizing","retryable":true})"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(value.dump(), expected);
}

TEST(CommandRecords, BindingCodeGoesBackOnlyWhenTheUiSuppliedIt) {
  struct Case {
    std::optional<std::string> ui;
    std::optional<std::string> confirmed;
    const char* json;
  };
  const Case cases[] = {
      {"ABCD1234ABCD1234", "ABCD1234ABCD1234", R"({"confirmedBindingCode":"ABCD1234ABCD1234"})"},
      {std::nullopt, "STORED0000000000", R"({"confirmedBindingCode":null})"},  // stored or default code
      {"UI00000000000000", "ALTERNATE0000000", R"({"confirmedBindingCode":null})"},  // alternate code bound
      {"UI00000000000000", std::nullopt, R"({"confirmedBindingCode":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(connect_result_for_ui(c.ui, c.confirmed)).dump(), c.json);
}

TEST(CommandRecords, UnsafeDeviceNamesAreRefused) {
  // Any UTF-8 name the recorder's commands can carry: a recording renamed on its USB volume.
  for (const char* ok : {"A", "20240101_120000.opus", "REC-1 (2).wav", "~x", "x..y", "...", "caf\xC3\xA9",
                         "\xE9\x8C\xB2\xE9\x9F\xB3.mp3"}) {
    EXPECT_TRUE(is_safe_device_name(ok)) << ok;
  }
  for (const char* bad : {"", ".", "a&b", "a/b", "a\\b", "..", "a\nb", "\x7f", "caf\xE9", "\xC3(", "a\tb"}) {
    EXPECT_FALSE(is_safe_device_name(bad)) << bad;
  }
  EXPECT_TRUE(check_device_files({{"A", "r1.opus"}, {"B", "r2.opus"}}).has_value());
  auto refused = check_device_files({{"A", "r1.opus"}, {"A&D", "x"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid argument: unsafe device file name");
  EXPECT_FALSE(check_device_files({{"../..", "r1.opus"}}).has_value());
}

}  // namespace
}  // namespace tavio::quorvelle
