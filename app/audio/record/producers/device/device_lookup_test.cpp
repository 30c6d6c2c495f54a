/*
 * Exercises device and configuration lookup against a simulated host whose devices, names,
 * defaults, ranges and failures are set up by the tests. The device tests check which handle comes
 * back, the kind and text of the error, and the exact log lines. The configuration tests run a
 * table of default and range combinations through select_stream_config, then check separately that
 * the output flag chooses which ranges are asked for and that a refused query becomes its own
 * error kind.
 */
#include "app/audio/record/producers/device/device_lookup.h"

#include <gtest/gtest.h>

#include "platform/audio/sim/sim_host.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using platform::audio::AudioError;
using platform::audio::SampleFormat;
using platform::audio::SupportedBufferSize;
using platform::audio::SupportedConfigRange;
using platform::audio::SupportedStreamConfig;
using platform::audio::sim::SimHost;

// messages_for filters by this target; if it differed from the one the lookup logs under, the
// expected lines would not be found.
constexpr std::string_view kTarget = "app::audio::record::producers::device";

// A buffer of 0 stands for an unknown size; otherwise the size runs from buffer to twice that, so
// 256 gives 256-512.
SupportedConfigRange range(SampleFormat format, std::uint16_t channels, std::uint32_t min,
                           std::uint32_t max, std::uint32_t buffer = 0) {
  return {channels, min, max,
          buffer ? SupportedBufferSize::range(buffer, buffer * 2) : SupportedBufferSize::unknown(),
          format};
}

TEST(FindDevice, NamesMatchExactlyAndNoNameMeansTheDefault) {
  SimHost host;
  auto desk = host.add_input_device("Desk Mic");
  auto headset = host.add_input_device("Headset");
  auto speakers = host.add_output_device("Speakers");
  auto unreadable = host.add_input_device("Hidden");
  // With an error for a name the device is left out of the listings, so a search for "Hidden"
  // misses.
  unreadable->set_name(std::unexpected(AudioError::backend("no name")));
  // The default is the second device added, so a lookup that merely took the first would fail
  // here.
  host.set_default_input(headset);
  host.set_default_output(speakers);

  EXPECT_EQ(*find_input_device(host, "Desk Mic"), desk);
  EXPECT_EQ(*find_input_device(host, std::nullopt), headset);
  EXPECT_EQ(*find_output_device(host, "Speakers"), speakers);
  EXPECT_EQ(*find_output_device(host, std::nullopt), speakers);

  // Case, a trailing blank, the wrong direction, an unreadable name and the word "default".
  for (const std::string name : {"desk mic", "Desk Mic ", "Speakers", "Hidden", "default"}) {
    SCOPED_TRACE(name);
    // "Speakers" exists but renders, and "default" is compared as a plain name even though a
    // default input is set.
    auto found = find_input_device(host, name);
    ASSERT_FALSE(found);
    // message() is the text of the error kind followed by the detail; the output loop below checks
    // the two parts apart.
    EXPECT_EQ(found.error().message(),
              "No suitable input device found: Could not find a suitable input device");
  }
  for (const std::string name : {"speakers", "Speakers ", "Desk Mic"}) {
    SCOPED_TRACE(name);
    auto found = find_output_device(host, name);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), RecordError::Kind::NoOutputDevice);
    EXPECT_EQ(found.error().detail(),
              "Could not find a suitable output device for loopback recording");
  }
}

TEST(FindDevice, LogsTheListingAndTheMissWithDefaultForNoName) {
  SimHost host;
  host.add_input_device("Desk \"A\"");
  host.add_input_device("Hidden")->set_name(std::unexpected(AudioError::backend("x")));
  host.add_output_device("Speakers");
  testing::LogCapture logs;
  // No defaults are set, so both lookups miss although each direction has a device.
  EXPECT_FALSE(find_input_device(host, std::nullopt));
  EXPECT_FALSE(find_output_device(host, std::nullopt));
  // Names are quoted and escaped in the listing, and the device without a readable name is absent
  // from it.
  EXPECT_EQ(logs.messages_for(kTarget),
            (std::vector<std::string>{
                "[HOST] Searching for input device: default",
                "[HOST] Available input devices: [\"Desk \\\"A\\\"\"]",
                "[HOST] Input device not found: default",
                "[HOST] Searching for output device (loopback): default",
                "[HOST] Available output devices: [\"Speakers\"]",
                "[HOST] Output device not found for loopback: default",
            }));
}

TEST(FindDevice, AListingFailureFindsNothingAndSkipsTheListingLine) {
  SimHost host;
  host.add_input_device("Desk Mic");
  host.fail_input_listing(AudioError::backend("server gone"));
  testing::LogCapture logs;
  // Both enumerations in find_device fail, so nothing can match and the result is the same miss as
  // for an unknown name; the backend's own error is not returned.
  EXPECT_FALSE(find_input_device(host, "Desk Mic"));
  EXPECT_EQ(logs.messages_for(kTarget),
            (std::vector<std::string>{"[HOST] Searching for input device: Desk Mic",
                                      "[HOST] Input device not found: Desk Mic"}));
}

// One row of the table. The device's ranges are set separately from default_config, so a row can
// have a default that no range covers; error is compared only when chosen is absent, lines in both
// cases.
struct ConfigCase {
  const char* name;
  SupportedStreamConfig default_config;
  std::vector<SupportedConfigRange> ranges;
  std::optional<SupportedStreamConfig> chosen;  // absent: the error below
  std::string error;
  std::vector<std::string> lines;
};

TEST(SelectStreamConfig, DefaultOrFirstFallbackInTheFixedOrder) {
  // The first row's default has buffer size 10-20 while its range has none, which shows that the
  // default comes back untouched; in the second the size 256-512 comes from the range. The third
  // lists I16 first yet gets I32, which ranks higher. In the fourth the mono I16 range is skipped
  // and stereo U8, near the end of the order, wins.
  const std::vector<ConfigCase> cases = {
      {"default supported",
       {2, 44100, SupportedBufferSize::range(10, 20), SampleFormat::F32},
       {range(SampleFormat::I16, 2, 44100, 48000), range(SampleFormat::F32, 2, 44100, 48000)},
       SupportedStreamConfig{2, 44100, SupportedBufferSize::range(10, 20), SampleFormat::F32},
       "",
       {"[HOST] Device 'Dev' supported configs: [{channels: 2, sample_rate: 44100-48000Hz, "
        "format: I16}, {channels: 2, sample_rate: 44100-48000Hz, format: F32}]"}},
      {"I16 default, only F32",
       {2, 48000, {}, SampleFormat::I16},
       {range(SampleFormat::F32, 2, 48000, 48000, 256)},
       SupportedStreamConfig{2, 48000, SupportedBufferSize::range(256, 512), SampleFormat::F32},
       "",
       {"[HOST] Device 'Dev' supported configs: [{channels: 2, sample_rate: 48000-48000Hz, "
        "format: F32}]",
        "[HOST] Default config format I16 not in supported configs for 'Dev', selecting fallback",
        "[HOST] Fallback config for 'Dev': F32 48000Hz 2ch (was I16)"}},
      {"preference order, not list order",
       {1, 44100, {}, SampleFormat::F32},
       {range(SampleFormat::I16, 1, 8000, 48000), range(SampleFormat::I32, 1, 8000, 48000)},
       SupportedStreamConfig{1, 44100, {}, SampleFormat::I32},
       "",
       {"[HOST] Device 'Dev' supported configs: [{channels: 1, sample_rate: 8000-48000Hz, "
        "format: I16}, {channels: 1, sample_rate: 8000-48000Hz, format: I32}]",
        "[HOST] Default config format F32 not in supported configs for 'Dev', selecting fallback",
        "[HOST] Fallback config for 'Dev': I32 44100Hz 1ch (was F32)"}},
      {"channel count never changes",
       {2, 48000, {}, SampleFormat::I16},
       {range(SampleFormat::I16, 1, 48000, 48000), range(SampleFormat::U8, 2, 8000, 48000)},
       SupportedStreamConfig{2, 48000, {}, SampleFormat::U8},
       "",
       {"[HOST] Device 'Dev' supported configs: [{channels: 1, sample_rate: 48000-48000Hz, "
        "format: I16}, {channels: 2, sample_rate: 8000-48000Hz, format: U8}]",
        "[HOST] Default config format I16 not in supported configs for 'Dev', selecting fallback",
        "[HOST] Fallback config for 'Dev': U8 48000Hz 2ch (was I16)"}},
      {"rate out of every range",
       {2, 96000, {}, SampleFormat::F32},
       {range(SampleFormat::F32, 2, 8000, 48000), range(SampleFormat::I16, 2, 8000, 48000),
        range(SampleFormat::F32, 1, 8000, 48000)},
       std::nullopt,
       "HOST device error: No supported audio format found for device 'Dev'. Default F32 is not "
       "supported, and no fallback format matches (2ch, 96000Hz). Supported: [\"F32\", \"I16\", "
       "\"F32\"]",
       {"[HOST] Device 'Dev' supported configs: [{channels: 2, sample_rate: 8000-48000Hz, format: "
        "F32}, {channels: 2, sample_rate: 8000-48000Hz, format: I16}, {channels: 1, "
        "sample_rate: 8000-48000Hz, format: F32}]",
        "[HOST] Default config format F32 not in supported configs for 'Dev', selecting "
        "fallback"}},
      {"no ranges",
       {2, 48000, {}, SampleFormat::F32},
       {},
       std::nullopt,
       "HOST device error: No supported audio format found for device 'Dev'. Default F32 is not "
       "supported, and no fallback format matches (2ch, 48000Hz). Supported: []",
       {"[HOST] Device 'Dev' reports no supported configurations",
        "[HOST] Default config format F32 not in supported configs for 'Dev', selecting "
        "fallback"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost host;
    auto device = host.add_input_device("Dev", c.default_config);
    device->set_supported_configs(c.ranges);
    testing::LogCapture logs;
    auto chosen = select_stream_config(*device, c.default_config, false, "Dev");
    if (c.chosen) {
      ASSERT_TRUE(chosen) << chosen.error().message();
      EXPECT_EQ(*chosen, *c.chosen);
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().kind(), RecordError::Kind::DeviceError);
      // The 96000 Hz row fails because each range ends at 48000; its text names F32 twice, one
      // entry per range with repeats kept.
      EXPECT_EQ(chosen.error().message(), c.error);
    }
    // Whole vectors are compared, so an extra, missing or reordered line fails the row; the first
    // row expects no fallback lines.
    EXPECT_EQ(logs.messages_for(kTarget), c.lines);
  }
}

TEST(SelectStreamConfig, AskTheDirectionOfTheCaptureAndPassOnARefusal) {
  SimHost host;
  auto speakers = host.add_output_device("Speakers", {2, 48000, {}, SampleFormat::I16});
  // An output device lists no input ranges: opened as a microphone it has no format.
  auto as_input = select_stream_config(*speakers, {2, 48000, {}, SampleFormat::I16}, false, "S");
  // The query succeeds with an empty list, hence the no-format error and not the kind for a
  // refused query.
  ASSERT_FALSE(as_input);
  EXPECT_EQ(as_input.error().kind(), RecordError::Kind::DeviceError);
  auto as_output = select_stream_config(*speakers, {2, 48000, {}, SampleFormat::I16}, true, "S");
  ASSERT_TRUE(as_output);
  EXPECT_EQ(as_output->sample_format, SampleFormat::I16);

  speakers->set_supported_configs(std::unexpected(AudioError::backend("busy")));
  // Started after the two calls above so that their lines are left out; the refusal returns before
  // the first log line.
  testing::LogCapture logs;
  auto refused = select_stream_config(*speakers, {2, 48000, {}, SampleFormat::I16}, true, "S");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), RecordError::Kind::SupportedStreamConfigsError);
  EXPECT_EQ(refused.error().message(),
            "Supported stream configs error: A backend-specific error has occurred: busy");
  EXPECT_TRUE(logs.messages_for(kTarget).empty());
}

}  // namespace
}  // namespace tavio::app::audio
