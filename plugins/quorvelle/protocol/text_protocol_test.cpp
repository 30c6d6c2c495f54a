/*
 * Pins down the text protocol's observable behaviour: how a device reply is classified, which raw
 * bytes count as device text, how commands are spelled and how reports are read. A parameterised
 * suite runs the classification table; plain tests feed literal texts to the parsers and
 * formatters. The tests share no state and can run in any order, so a changed expectation here
 * means a changed wire format or a changed reading of it.
 */
#include "plugins/quorvelle/protocol/text_protocol.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace tavio::quorvelle::protocol {
namespace {

using Kind = McuNotification::Kind;

// The text may be a view because the table fills it from string literals, which live as long as
// the program.
struct ClassCase {
  std::string_view text;
  Kind kind;
};

// Test listings show the reply, not the record's bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Adds nothing to the gtest base; it exists to give TEST_P and the table below a common suite
// name.
class Classification : public testing::TestWithParam<ClassCase> {};

// Compares the kinds by name, so a failure prints two readable words, followed by the reply that
// caused them.
TEST_P(Classification, FollowsThePrefixOrder) {
  const auto& c = GetParam();
  const auto n = parse_mcu_notification(c.text);
  EXPECT_EQ(kind_name(n.kind), kind_name(c.kind)) << c.text;
}

// Neighbouring rows mark where a prefix match ends and an exact one begins. "MCU&STATUS" still
// counts as a start because it begins with "MCU&STA", while "MCU&OTA1" and "MCU&OT&OVERX" fall to
// Other. Credentials need a second ampersand: "MCU&WIFI&net" is Other, "MCU&WIFI&&" is credentials
// with two empty fields.
INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    testing::Values(
        ClassCase{"", Kind::Other}, ClassCase{"MCU&", Kind::Other},
        ClassCase{"MCU&F", Kind::FileOrFirmwareInfo}, ClassCase{"MCU&FW", Kind::FileOrFirmwareInfo},
        ClassCase{"MCU&D", Kind::Other}, ClassCase{"MCU&STA", Kind::RecordingStarted},
        ClassCase{"MCU&STATUS", Kind::RecordingStarted},
        ClassCase{"MCU&STA&rec_001.mp3", Kind::RecordingStarted},
        ClassCase{"MCU&STO", Kind::RecordingStopped}, ClassCase{"MCU&PAU&x", Kind::RecordingPaused},
        ClassCase{"MCU&RESU", Kind::RecordingResumed}, ClassCase{"MCU&STE&1", Kind::Other},
        ClassCase{"MCU&FW&2.1.0", Kind::FileOrFirmwareInfo},
        ClassCase{"MCU&FNAME&a.mp3&12", Kind::FileOrFirmwareInfo},
        ClassCase{"MCU&F&x&a.mp3&100", Kind::FileOrFirmwareInfo},
        ClassCase{"MCU&OTA", Kind::OtaReady}, ClassCase{"MCU&OTA&17", Kind::OtaAck},
        ClassCase{"MCU&OTA1", Kind::Other}, ClassCase{"MCU&OT&OVER", Kind::OtaComplete},
        ClassCase{"MCU&OT&OVERX", Kind::Other}, ClassCase{"MCU&OT&ERR", Kind::OtaError},
        ClassCase{"MCU&WIFIO", Kind::WifiRadioOn}, ClassCase{"MCU&WIFIC", Kind::WifiHotspotClosed},
        ClassCase{"MCU&WIFI&", Kind::Other}, ClassCase{"MCU&WIFI&net", Kind::Other},
        ClassCase{"MCU&WIFI&&", Kind::WifiCredentials}, ClassCase{"MCU&WIFIS&", Kind::WifiStatus},
        ClassCase{"MCU&USB&1", Kind::UsbMode}, ClassCase{"MCU&USB&0", Kind::UsbMode},
        ClassCase{"MCU&USB&10", Kind::Other}, ClassCase{"MCU&USB&2", Kind::Other},
        ClassCase{"MCU&U&WIFI", Kind::WifiTransferAck}, ClassCase{"MCU&U&LEN&1024", Kind::Other},
        ClassCase{"APP&BAT", Kind::Other}, ClassCase{"MCU&BAT&80", Kind::Other},
        ClassCase{"MCU&SK&OK", Kind::Other}),
    [](const auto& info) {
      // gtest wants unique names made of letters, digits and underscores. The index gives
      // uniqueness and keeps the empty text from yielding an empty name: row 0 becomes "0_", row 1
      // "1_MCU_".
      std::string name = std::to_string(info.index) + "_";
      // The cast matters: std::isalnum is undefined for a negative char other than EOF.
      for (char c : info.param.text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(McuNotification, CarriesTheWholeTextAndTheFieldsOfItsKind) {
  // Equal data pointers prove that the notification views the caller's buffer instead of copying
  // it, so the buffer must outlive the notification. Hence the named string.
  const std::string started = "MCU&STATUS";
  EXPECT_EQ(parse_mcu_notification(started).text.data(), started.data());

  // The first ampersand after the prefix ends the network name; whatever follows is the password,
  // later ampersands included.
  const auto creds = parse_mcu_notification("MCU&WIFI&Ward 3&pa&ss&");
  ASSERT_EQ(creds.kind, Kind::WifiCredentials);
  EXPECT_EQ(creds.network_name, "Ward 3");
  EXPECT_EQ(creds.password, "pa&ss&");
  const auto empty = parse_mcu_notification("MCU&WIFI&&");
  EXPECT_EQ(empty.network_name, "");
  EXPECT_EQ(empty.password, "");

  struct StatusCase {
    std::string_view text;
    std::uint8_t status;
  };
  // 255 is the result when no status can be read: nothing after the prefix, a number too large for
  // one byte (300), or no number at all. A leading plus sign is accepted.
  for (const auto& c : {StatusCase{"MCU&WIFIS&", 255}, StatusCase{"MCU&WIFIS&2", 2},
                        StatusCase{"MCU&WIFIS&300", 255}, StatusCase{"MCU&WIFIS&+1", 1},
                        StatusCase{"MCU&WIFIS&x", 255}}) {
    EXPECT_EQ(parse_mcu_notification(c.text).status, c.status) << c.text;
  }
  EXPECT_TRUE(parse_mcu_notification("MCU&USB&1").usb_enabled);
  EXPECT_FALSE(parse_mcu_notification("MCU&USB&0").usb_enabled);
}

// Takes raw bytes so that the cases below can hold sequences that are not valid UTF-8.
std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DecodeDeviceText, TrimsAndKeepsOnlyDeviceTexts) {
  // In these literals a \x escape runs on for as long as hex digits follow; the M of "MCU" is
  // none, so it ends the escape.
  EXPECT_EQ(decode_device_text(text_bytes("\r\nMCU&BAT&80\r\n")), "MCU&BAT&80");
  // U+3000 ideographic space and U+00A0 are Unicode white space too.
  EXPECT_EQ(decode_device_text(text_bytes("\xE3\x80\x80MCU&OT&OVER \xC2\xA0")), "MCU&OT&OVER");
  EXPECT_EQ(decode_device_text(text_bytes("APP&BAT")), "APP&BAT");
  EXPECT_EQ(decode_device_text(text_bytes("MCU&")), "MCU&");
  // Trimming leaves three bytes without the ampersand, too little for a device text.
  EXPECT_EQ(decode_device_text(text_bytes(" MCU")), std::nullopt);
  EXPECT_EQ(decode_device_text(text_bytes("XCU&BAT&1")), std::nullopt);
  EXPECT_EQ(decode_device_text(text_bytes("MCU&BAT&\xFF")), std::nullopt);  // not UTF-8: dropped
  // C0 AF would be a two-byte spelling of "/", which UTF-8 forbids; the valid text after it does
  // not save the input.
  EXPECT_EQ(decode_device_text(text_bytes("\xC0\xAFMCU&BAT&1")), std::nullopt);  // overlong
}

TEST(Commands, AreThePrefixAndTheFieldsJoinedWithAmpersands) {
  EXPECT_EQ(format_bind_command("1234567890123456"), "APP&SK&1234567890123456");
  EXPECT_EQ(format_time_sync_command("20240105093000"), "APP&T&20240105093000");
  EXPECT_EQ(format_file_transfer_command("20240105", "a.mp3"), "APP&U&20240105&a.mp3");
  EXPECT_EQ(format_list_command("20240105"), "APP&LIST&20240105");
  EXPECT_EQ(format_delete_command("d", "f"), "APP&D&d&f");
  EXPECT_EQ(format_usb_mode_command(true), "APP&USB&1");
  EXPECT_EQ(format_ota_command(123456), "APP&OTA&123456");
  EXPECT_EQ(wifi_transfer_command(), "APP&U&WIFI");
  // Ten characters, so no terminating null is counted in what goes out.
  EXPECT_EQ(wifi_transfer_command().size(), 10u);
}

TEST(ReportReaders, TakeTheFieldsOrIgnoreTheReport) {
  EXPECT_EQ(read_battery_report("MCU&BAT&80"), 80);
  EXPECT_EQ(read_battery_report("MCU&BAT&"), std::nullopt);
  // The value has to fit an unsigned byte; 256 and -1 give no report instead of wrapping round.
  EXPECT_EQ(read_battery_report("MCU&BAT&256"), std::nullopt);
  EXPECT_EQ(read_battery_report("MCU&BAT&-1"), std::nullopt);

  // Extra fields are ignored, but both numbers must be there. The parentheses keep the macro from
  // splitting its arguments at the comma inside the braces.
  EXPECT_EQ(read_storage_report("MCU&SPA&1200&30000&x"), (StorageReport{1200, 30000}));
  EXPECT_EQ(read_storage_report("MCU&SPA&1200&"), std::nullopt);
  EXPECT_EQ(read_storage_report("MCU&SPA&1200"), std::nullopt);

  const auto fname = read_file_name_report("MCU&FNAME&a.mp3&12");
  ASSERT_TRUE(fname);
  EXPECT_EQ(fname->name, "a.mp3");
  EXPECT_EQ(fname->duration_secs, 12u);
  // The duration is optional, the name is not: a report without a name is ignored altogether.
  EXPECT_EQ(read_file_name_report("MCU&FNAME&b.mp3")->duration_secs, std::nullopt);
  EXPECT_EQ(read_file_name_report("MCU&FNAME&"), std::nullopt);

  // The version is the whole rest of the text, so here an ampersand does not end the field.
  const auto fw = read_firmware_report("MCU&FW&2.0.1-rc&x");
  ASSERT_TRUE(fw);
  EXPECT_EQ(fw->version, "2.0.1-rc&x");
  EXPECT_TRUE(fw->at_least_2_0_0);
  EXPECT_FALSE(read_firmware_report("MCU&FW&1.9.9")->at_least_2_0_0);

  // States 1 and 2 count as recording, 0 and 3 do not.
  for (std::uint8_t state : {0, 3}) {
    EXPECT_FALSE(device_state_is_recording(state));
  }
  EXPECT_EQ(read_device_state_report("MCU&STE&2"), 2);
  EXPECT_TRUE(device_state_is_recording(*read_device_state_report("MCU&STE&2")));
  EXPECT_TRUE(device_state_is_recording(*read_device_state_report("MCU&STE&1")));
  EXPECT_EQ(read_device_state_report("MCU&STE&x"), std::nullopt);

  EXPECT_EQ(recording_started_file_name("MCU&STA&rec.mp3"), "rec.mp3");
  EXPECT_EQ(recording_started_file_name("MCU&STA"), std::nullopt);
  EXPECT_EQ(recording_started_file_name("MCU&STA&"), std::nullopt);
}

// Two ampersands in a row enclose an empty field, and an empty text is one empty field, not an
// empty list.
TEST(SplitFields, KeepsEmptyFields) {
  EXPECT_EQ(split_fields("a&&b"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split_fields(""), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace tavio::quorvelle::protocol
