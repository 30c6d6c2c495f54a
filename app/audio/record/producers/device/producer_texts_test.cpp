/*
 * Pins the exact wording of the set-up texts and of the configuration log lines. The first test
 * compares returned strings; the second captures what is logged for the device producer's target
 * and checks lines, order and count for several rates.
 */
#include "app/audio/record/producers/device/producer_texts.h"

#include <gtest/gtest.h>

#include "app/audio/record/producers/device/producer_log.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using platform::audio::SampleFormat;
using platform::audio::SupportedConfigRange;

TEST(ProducerTexts, RangesFormatNamesAndListForm) {
  const std::vector<SupportedConfigRange> ranges = {
      {2, 44100, 48000, {}, SampleFormat::F32},
      {1, 48000, 48000, {}, SampleFormat::F32},
  };
  EXPECT_EQ(format_stream_config(ranges[0]), "{channels: 2, sample_rate: 44100-48000Hz, format: F32}");
  EXPECT_EQ(format_stream_config(ranges[1]), "{channels: 1, sample_rate: 48000-48000Hz, format: F32}");
  // Two ranges that share a format give the name twice, so the list stays parallel to the ranges.
  EXPECT_EQ(list_form(supported_format_names(ranges)), "[\"F32\", \"F32\"]");
  EXPECT_EQ(list_form(supported_format_names({})), "[]");
  // A quote and a backslash inside a name must each come out escaped, or the list could not be
  // read back unambiguously.
  const std::vector<std::string> names = {"Mic \"A\"", "back\\slash"};
  EXPECT_EQ(list_form(names), "[\"Mic \\\"A\\\"\", \"back\\\\slash\"]");
}

TEST(ProducerTexts, SampleRateStatementsFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    bool unusual;
    bool non_standard;
  };
  // 8000 and 192000 are the inclusive bounds and also common rates, so neither adds a line; 11025
  // lies inside the bounds but off the common list, and 384000 and 4000 fail both checks.
  for (const Case& c : {Case{8000, false, false}, Case{192000, false, false},
                        Case{11025, false, true}, Case{384000, true, true},
                        Case{4000, true, true}}) {
    testing::LogCapture logs;
    log_device_config("Mic", c.rate, 2, SampleFormat::I16);
    auto lines = logs.messages_for("app::audio::record::producers::device");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[HOST] Device config - device: 'Mic', sample_rate: " +
                            std::to_string(c.rate) + "Hz, channels: 2, sample_format: I16");
    std::size_t next = 1;
    if (c.unusual) {
      ASSERT_GT(lines.size(), next);
      EXPECT_EQ(lines[next++], "[HOST] Unusual sample rate " + std::to_string(c.rate) +
                                   "Hz for device 'Mic' - may cause issues");
    }
    if (c.non_standard) {
      ASSERT_GT(lines.size(), next);
      EXPECT_EQ(lines[next++], "[HOST] Non-standard sample rate " + std::to_string(c.rate) +
                                   "Hz for device 'Mic' (common rates: [8000, 16000, 22050, "
                                   "44100, 48000, 96000, 192000])");
    }
    // Catches extra lines too: 8000 must leave exactly one line, 11025 two and 384000 three.
    EXPECT_EQ(lines.size(), next) << c.rate;
  }
}

}  // namespace
}  // namespace tavio::app::audio
