#include "app/audio/capture_devices/permission_hints.h"

#include <gtest/gtest.h>

namespace tavio::app::audio {
namespace {

constexpr const char* kMic = ". Enable microphone access in system settings.";
constexpr const char* kSpeaker =
    ". Enable system audio access in settings or run as administrator.";

struct HintCase {
  const char* text;
  bool microphone_hint;
  bool speaker_hint;
};

// Test listings show the case's input rather than its bytes.
void PrintTo(const HintCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PermissionHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(PermissionHints, AppendsTheHintExactlyWhenTheTextReadsAsRefused) {
  const HintCase& c = GetParam();
  const std::string text = c.text;
  EXPECT_EQ(humanize_microphone_error(text), c.microphone_hint ? text + kMic : text);
  EXPECT_EQ(humanize_speaker_error(text), c.speaker_hint ? text + kSpeaker : text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionHints,
    ::testing::Values(HintCase{"Audio stream play error: Permission Denied", true, true},
                      HintCase{"Build stream error: ACCESS DENIED", true, true},
                      HintCase{"access is denied", false, false},
                      HintCase{"NotAllowedError: capture refused", false, true},
                      HintCase{"notallowederror", false, false},
                      HintCase{"permission denied and NotAllowedError", true, true},
                      HintCase{"", false, false}, HintCase{"Access denied.", true, true},
                      // Full lower-casing: a dotted capital I does not become a plain i.
                      HintCase{"PERM\xC4\xB0SSION DEN\xC4\xB0\x45\x44", false, false},
                      HintCase{
                          "The requested device is no longer available. For example, it has been "
                          "unplugged.",
                          false, false}));

TEST(PermissionHintsText, KeepsTheCallersCapitalsAndFullStop) {
  EXPECT_EQ(humanize_microphone_error("Access Denied."),
            "Access Denied.. Enable microphone access in system settings.");
}

}  // namespace
}  // namespace tavio::app::audio
