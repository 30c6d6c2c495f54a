#include "plugins/quorvelle/dto/device_state_dto.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavio::quorvelle {
namespace {

using namespace std::chrono;
const auto kNow = system_clock::time_point(sys_days(2026y / March / 4)) + 10h + 11min + 12s + 250ms;

DeviceState connected(std::string id = "D1") {
  DeviceState s;
  s.connection_state.kind = ConnectionKind::Connected;
  s.device_id = std::move(id);
  return s;
}

TEST(DeviceStateDto, FromStateWritesEachStateByteExact) {
  struct Case {
    const char* what;
    DeviceState state;
    const char* json;
  };
  std::vector<Case> cases;
  cases.push_back({"disconnected", DeviceState{}, R"({"type":"disconnected"})"});
  {
    DeviceState s;
    s.connection_state.kind = ConnectionKind::Scanning;
    cases.push_back({"scanning", s, R"({"type":"scanning"})"});
  }
  {
    DeviceState s;
    s.connection_state.kind = ConnectionKind::Connecting;
    cases.push_back({"connecting without id", s, R"({"type":"connecting","deviceId":"unknown"})"});
  }
  {
    DeviceState s;
    s.connection_state = {ConnectionKind::Reconnecting, 3};
    s.device_id = "D2";
    cases.push_back({"reconnecting", s, R"({"type":"reconnecting","deviceId":"D2","attempt":3})"});
  }
  {
    auto s = connected();
    s.firmware_version = "2.0.0";
    cases.push_back({"connected, sparse", s,
                     R"({"type":"connected","deviceId":"D1","deviceName":null,"serialNumber":null,"batteryLevel":0,"firmwareVersion":"2.0.0","recordingPreExisting":false})"});
  }
  {
    auto s = connected();
    s.device_name = "Q \"1\"";
    s.serial_number = "SN9";
    s.battery_level = 87;
    s.usb_mode_enabled = false;
    s.storage_total_mb = 30000;
    s.recording_state = DeviceRecordingState::Recording;
    s.recording_pre_existing = true;
    cases.push_back({"connected, full, recording pre-existing", s,
                     R"({"type":"connected","deviceId":"D1","deviceName":"Q \"1\"","serialNumber":"SN9","batteryLevel":87,"firmwareVersion":null,"usbModeEnabled":false,"storageTotalMb":30000,"recordingPreExisting":true})"});
  }
  {
    auto s = connected();
    s.recording_state = DeviceRecordingState::Paused;
    s.session_id = "S1";
    s.recording_started_at = "2026-03-04T09:00:00+01:00";
    s.recording_file_name = "A/r1.opus";
    cases.push_back({"paused recording", s,
                     R"({"type":"recording","deviceId":"D1","sessionId":"S1","startedAt":"2026-03-04T09:00:00+01:00","isPaused":true,"fileName":"A/r1.opus"})"});
  }
  {
    DeviceState s;
    s.connection_state.kind = ConnectionKind::Connected;
    s.recording_state = DeviceRecordingState::Recording;
    cases.push_back({"recording, nothing known", s,
                     R"({"type":"recording","deviceId":"unknown","sessionId":"unknown","startedAt":"2026-03-04T10:11:12.250+00:00","isPaused":false})"});
  }
  {
    auto s = connected();
    s.error_message = "DISCONNECTED_MID_RECORDING";
    cases.push_back({"mid-recording error", s,
                     "{\"type\":\"error\",\"code\":\"DISCONNECTED_MID_RECORDING\",\"message\":\"Device disconnected. "
                     "Recording continues on the device \xE2\x80\x94 reconnect to sync later.\",\"recoverable\":true}"});
  }
  {
    DeviceState s;
    s.error_message = "connection error: gatt";
    cases.push_back({"other error", s,
                     R"({"type":"error","code":"UNKNOWN","message":"connection error: gatt","recoverable":true})"});
  }
  {
    DeviceState s;
    s.connection_state.kind = ConnectionKind::ManualReconnectNeeded;
    s.error_message = "connection error: gatt";
    cases.push_back({"manual reconnect hides the error", s, R"({"type":"disconnected"})"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dto = DeviceStateDto::from_state(c.state, kNow);
    EXPECT_EQ(to_json_text(dto), c.json);
    // What is written reads back as the same state.
    auto back = read_device_state(std::string_view(c.json));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, dto);
  }
}

TEST(DeviceStateDto, SyncingAndProgressRoundTrip) {
  DeviceStateDto dto{SyncingStateDto{"D1", SyncProgressDto{1, 4, std::nullopt, 100, 4000}}};
  const std::string text = to_json_text(dto);
  EXPECT_EQ(text,
            R"({"type":"syncing","deviceId":"D1","progress":{"completed":1,"total":4,"currentFile":null,"bytesTransferred":100,"bytesTotal":4000}})");
  auto back = read_device_state(std::string_view(text));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, dto);
}

TEST(DeviceStateDto, ReadingIsStrict) {
  struct Case {
    const char* text;
    const char* result;  // the tag read, or the start of the error
  };
  const Case cases[] = {
      {R"({"extra":1,"type":"scanning"})", "scanning"},
      {"{\"type\":\"disconnected\"}\r\n\t ", "disconnected"},
      {R"({"deviceId":"D1","type":"connected","batteryLevel":5,"recordingPreExisting":false})", "connected"},
      {R"({"type":"connected","deviceId":"D1","recordingPreExisting":false})", "missing field `batteryLevel`"},
      {R"({"deviceId":"D1"})", "missing field `type`"},
      {R"({"type":"connected","deviceId":"D1","batteryLevel":300,"recordingPreExisting":false})",
       "invalid value: integer `300`, expected u8"},
      {R"({"type":"connected","deviceId":"D1","batteryLevel":-1,"recordingPreExisting":false})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"type":"reconnecting","deviceId":"D1","attempt":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"recording","deviceId":"D1","sessionId":"S","startedAt":"t","isPaused":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"type":"connecting","deviceId":"D1","deviceId":"D2"})", "duplicate field `deviceId`"},
      {R"({"type":"scanning","type":"scanning"})", "duplicate field `type`"},
      {R"({"type":"Connected"})",
       "unknown variant `Connected`, expected one of `disconnected`, `scanning`, `connecting`, `connected`, "
       "`reconnecting`, `recording`, `syncing`, `error`"},
      {R"({"type":"scanning"}x)", "trailing characters"},
      {R"(["scanning"])", "invalid type: array, expected internally tagged enum DeviceStateDto"},
      {R"({"type":"syncing","deviceId":"D1","progress":{"completed":1,"total":2,"bytesTransferred":0}})",
       "missing field `bytesTotal`"},
      {R"({"type":"error","code":"X","message":"m"})", "missing field `recoverable`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_device_state(std::string_view(c.text));
    const std::string got = read ? std::string(read->tag()) : read.error();
    EXPECT_TRUE(got.starts_with(c.result)) << got;
  }
  // A missing optional key reads as absent.
  auto sparse = read_device_state(std::string_view(R"({"type":"connected","deviceId":"D1","batteryLevel":0,"recordingPreExisting":true})"));
  ASSERT_TRUE(sparse.has_value());
  const auto& c = std::get<ConnectedStateDto>(sparse->value);
  EXPECT_FALSE(c.device_name.has_value());
  EXPECT_FALSE(c.storage_total_mb.has_value());
  EXPECT_TRUE(c.recording_pre_existing);
}

}  // namespace
}  // namespace tavio::quorvelle
