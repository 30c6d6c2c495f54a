// Firmware version order, profile file names and the recording key.
#include <gtest/gtest.h>

#include "plugins/quorvelle/protocol/profile_file_name.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "plugins/quorvelle/protocol/version_order.h"

namespace tavio::quorvelle::protocol {
namespace {

TEST(FirmwareVersionCmp, OrdersAgainst200) {
  struct Case {
    std::string_view version;
    std::strong_ordering order;
  };
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const auto greater = std::strong_ordering::greater;
  for (const auto& c : {Case{"2.0", equal}, Case{"2.0.1", greater}, Case{" 2.0.0 ", equal},
                        Case{"2.0.0-beta", greater}, Case{"b2.1", greater}, Case{"1.9.9", less},
                        Case{"+2.0.0", equal}, Case{"2..0", less}, Case{"2.0.0.0", equal},
                        Case{"18446744073709551616", less}}) {
    EXPECT_EQ(firmware_version_cmp(c.version, "2.0.0"), c.order) << c.version;
  }
  EXPECT_EQ(firmware_version_cmp("10.0.0", "9.9.9"), greater);
}

TEST(SanitizeProfileFileName, KeepsLettersDigitsAndHyphens) {
  EXPECT_EQ(sanitize_profile_file_name("Office WiFi 5G"), "Office_WiFi_5G");
  EXPECT_EQ(sanitize_profile_file_name("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"), "____");
  EXPECT_EQ(sanitize_profile_file_name(""), "");
  EXPECT_EQ(sanitize_profile_file_name("-0123-"), "-0123-");
  EXPECT_EQ(sanitize_profile_file_name("../a\\b\n"), "___a_b_");
}

TEST(RecordingKey, IsTheTrimmedCodeOrTheFallback) {
  const auto settings = RecordingKeySettings{"FALLBACK-CODE-16"};
  EXPECT_EQ(key_text(*resolve_recording_key("  0123456789abcdef\r\n", settings)),
            "0123456789abcdef");
  EXPECT_EQ(key_text(*resolve_recording_key(std::nullopt, settings)), "FALLBACK-CODE-16");

  struct Case {
    std::string code;
    std::string_view rule;
  };
  // 16 characters one of which is two bytes long: 17 bytes. 14 ASCII characters and one
  // two-byte character: 16 bytes, not all ASCII.
  for (const auto& c :
       {Case{"0123456789abcde", "binding_code_length"},
        Case{"0123456789abcdefg", "binding_code_length"},
        Case{"0123456789abcde\xC3\xA9", "binding_code_length"},
        Case{"0123456789abcd\xC3\xA9", "binding_code_format"}, Case{"", "binding_code_length"}}) {
    const auto result = resolve_recording_key(c.code, settings);
    ASSERT_FALSE(result) << c.code;
    EXPECT_EQ(result.error().rule, c.rule);
    EXPECT_EQ(result.error().code(), "QUORVELLE_INVALID_ARGUMENT");
    EXPECT_EQ(result.error().message(), "invalid argument: " + std::string(c.rule));
  }
  // A stored code that is not valid does not fall back.
  EXPECT_FALSE(resolve_recording_key(std::string("short"), settings));
}

TEST(RecordingKeySettings, BuiltinFallbackIsASixteenCharacterAsciiCode) {
  EXPECT_TRUE(validate_binding_code(RecordingKeySettings::builtin().fallback_code));
}

}  // namespace
}  // namespace tavio::quorvelle::protocol
