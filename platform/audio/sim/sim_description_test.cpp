/*
 * Tests descriptions from JSON text to audible result. Valid ones are built into hosts whose
 * devices, defaults and configurations are compared, and whose sound is recorded through input
 * streams and judged by its strength at two frequencies. Faulty ones go through a parameterized
 * test that compares the complete error, position included. The recordings run against the real
 * clock, so they take time and give up after a deadline instead of hanging.
 */
#include "platform/audio/sim/sim_description.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/audio/pulse/test_server_tools.h"
#include "testing/temp_dir.h"

namespace tavio::platform::audio::sim {
namespace {

namespace tools = pulse::test_tools;

// An unreadable name becomes a placeholder, so the comparison fails with a visible list instead of
// the helper dereferencing an error.
std::vector<std::string> names(const std::vector<DevicePtr>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d->name().value_or("<no name>"));
  return out;
}

// Plays an input stream in mono f32 until `frames` have arrived in real time (or 5 s passed).
std::vector<float> record(Device& device, std::uint32_t rate, std::size_t frames) {
  struct Seen {
    std::mutex mu;
    std::vector<float> samples;
  };
  // The callback owns a share of this state, so the buffer stays valid for as long as either the
  // stream or this function needs it.
  auto seen = std::make_shared<Seen>();
  auto stream = build_input_stream<float>(
      device, StreamConfig{1, rate, BufferSize::host_default()},
      [seen](std::span<const float> data) {
        std::lock_guard lock(seen->mu);
        seen->samples.insert(seen->samples.end(), data.begin(), data.end());
      },
      [](AudioError) {});
  EXPECT_TRUE(stream.has_value());
  // EXPECT records the failure but carries on, so the empty result has to be returned here; the
  // caller's size assertion then ends the test.
  if (!stream) return {};
  EXPECT_TRUE((*stream)->play().has_value());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      // The inner block releases the lock before the sleep, so the callback can append while this
      // thread waits.
      std::lock_guard lock(seen->mu);
      if (seen->samples.size() >= frames) break;
    }
    // On a timeout the function still returns what has arrived, which is why callers check the
    // size before they look at the sound.
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The arrow reaches the pointer inside the expected, so this drops the stream itself. It comes
  // before the lock below: with the lock held, a running callback would be stuck waiting for it
  // during the teardown.
  stream->reset();
  std::lock_guard lock(seen->mu);
  return seen->samples;
}

// The default input is deliberately second in the list, which shows that the flag decides and not
// the position.
TEST(SimDescription, DevicesDefaultsConfigurationsAndATonePlayedInRealTime) {
  const std::string text = R"({
    "inputs": [
      {"name": "Line In"},
      {"name": "Desk Mic", "default": true,
       "config": {"channels": 1, "sample_rate": 16000, "sample_format": "I16"},
       "supported_configs": [
         {"channels": 1, "min_sample_rate": 8000, "max_sample_rate": 48000, "sample_format": "I16"},
         {"channels": 2, "min_sample_rate": 44100, "max_sample_rate": 44100, "sample_format": "F32"}],
       "signal": {"tone": 440, "amplitude": 0.25}}
    ],
    "outputs": [{"name": "Speakers", "default": true}, {"name": "HDMI"}]
  })";
  // The path need not exist: the text is passed in directly, and with a tone as the only signal no
  // file is opened beside it.
  auto host = sim_host_from_description(text, "/nowhere/desc.json");
  ASSERT_TRUE(host.has_value()) << host.error();
  auto& h = **host;

  EXPECT_EQ(names(*h.input_devices()), (std::vector<std::string>{"Line In", "Desk Mic"}));
  EXPECT_EQ(names(*h.output_devices()), (std::vector<std::string>{"Speakers", "HDMI"}));
  ASSERT_TRUE(h.default_input_device());
  EXPECT_EQ(*h.default_input_device()->name(), "Desk Mic");
  ASSERT_TRUE(h.default_output_device());
  EXPECT_EQ(*h.default_output_device()->name(), "Speakers");

  auto mic = (*h.input_devices())[1];
  // A description cannot set a buffer size, so it is expected to remain unknown here and in the
  // ranges below.
  EXPECT_EQ(*mic->default_input_config(),
            (SupportedStreamConfig{1, 16000, SupportedBufferSize::unknown(), SampleFormat::I16}));
  EXPECT_EQ(*mic->supported_input_configs(),
            (std::vector<SupportedConfigRange>{
                {1, 8000, 48000, SupportedBufferSize::unknown(), SampleFormat::I16},
                {2, 44100, 44100, SupportedBufferSize::unknown(), SampleFormat::F32}}));
  // Without a configuration a device offers the simulated host's default, and only that.
  auto line_in = (*h.input_devices())[0];
  EXPECT_EQ(*line_in->default_input_config(), SimHost::default_config());
  EXPECT_EQ(line_in->supported_input_configs()->size(), 1u);

  // At 16000 frames a second, 1600 frames are a tenth of a second, or 44 cycles of the 440 Hz
  // tone.
  const auto heard = record(*mic, 16000, 1600);
  ASSERT_GE(heard.size(), 1600u);
  // Comparing with a frequency that was not played makes this a ratio, so the result does not hang
  // on the amplitude of 0.25.
  EXPECT_GT(tools::tone_power(heard, 440, 16000), 100 * tools::tone_power(heard, 1000, 16000));
  // An input device without a signal delivers silence, also in real time.
  const auto quiet = record(*line_in, 48000, 480);
  ASSERT_GE(quiet.size(), 480u);
  // Every sample must be exactly zero, not merely quiet. The cast matches the signed count that
  // std::count returns.
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), 0.0f), static_cast<long>(quiet.size()));
}

TEST(SimDescription, ASoundFileIsFoundBesideTheDescription) {
  tavio::testing::TempDir dir;
  tools::write_tone(dir.path() / "voice.wav", 1000, 1.0, 48000);
  const auto file = dir.path() / "desc.json";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before load_sim_host opens it.
  std::ofstream(file) << R"({"inputs": [{"name": "Mic", "signal": {"wav": "voice.wav"}}]})";
  auto host = load_sim_host(file);
  ASSERT_TRUE(host.has_value()) << host.error();
  auto mic = (*(*host)->input_devices())[0];
  // The rate equals that of the file, which matters because a source does not resample: a 24000 Hz
  // file read at 48000 would sound its 1000 Hz tone at 2000 Hz.
  const auto heard = record(*mic, 48000, 4800);
  ASSERT_GE(heard.size(), 4800u);
  EXPECT_GT(tools::tone_power(heard, 1000, 48000), 100 * tools::tone_power(heard, 440, 48000));

  // An empty description is an empty host.
  auto empty = sim_host_from_description("{}", "desc.json");
  // Both keys are optional, so an empty object is valid. The default input is then a null pointer,
  // not an error.
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE((*empty)->devices()->empty());
  EXPECT_EQ((*empty)->default_input_device(), nullptr);
}

TEST(SimDescription, AMissingFileIsNamed) {
  auto host = load_sim_host("/nowhere/at/all.json");
  ASSERT_FALSE(host.has_value());
  // The last part is the system's own text for the error number, so this expectation depends on
  // the platform's wording.
  EXPECT_EQ(host.error(), "cannot read /nowhere/at/all.json: No such file or directory");
}

// One faulty text with its expected message, starting at the line number; the test puts the file
// name in front.
struct BadDescription {
  std::string text;
  std::string error;  // after "dir/desc.json:"
};

// GoogleTest finds this by argument-dependent lookup and shows the JSON of a failing case instead
// of the raw bytes of the struct.
void PrintTo(const BadDescription& c, std::ostream* os) { *os << c.text; }

class SimDescriptionErrors : public ::testing::TestWithParam<BadDescription> {};

TEST_P(SimDescriptionErrors, NameFileLineAndColumn) {
  // The directory need not exist, but it is not arbitrary: the missing sound file case expects it
  // in "dir/missing.wav".
  auto host = sim_host_from_description(GetParam().text, "dir/desc.json");
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error(), "dir/desc.json:" + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    EachMistake, SimDescriptionErrors,
    ::testing::Values(
        BadDescription{"{\"inputs\": [}",
                       "1:13: syntax error while parsing value - unexpected "
                       "'}'; expected '[', '{', or a literal"},
        BadDescription{"{\"inputs\": [],\n \"inputs\": []}", "2:2: duplicate key \"inputs\""},
        BadDescription{"[]", "1:1: the description must be an object"},
        BadDescription{"{\"input\": []}", "1:11: unknown key \"input\" in the description"},
        BadDescription{"{\"inputs\": {}}", "1:12: \"inputs\" must be an array"},
        BadDescription{"{\"outputs\": [\"Speakers\"]}", "1:14: an output device must be an object"},
        BadDescription{"{\"inputs\": [\n  {\"default\": true}]}",
                       "2:3: an input device needs \"name\""},
        BadDescription{"{\"inputs\": [{\"name\": \"\"}]}",
                       "1:22: \"name\" must be a non-empty string"},
        BadDescription{"{\"inputs\": [{\"name\": 3}]}",
                       "1:22: \"name\" must be a non-empty string"},
        BadDescription{"{\"inputs\": [{\"name\": \"A\", \"volume\": 3}]}",
                       "1:37: unknown key \"volume\" in an input device"},
        BadDescription{"{\"inputs\": [{\"name\": \"A\", \"default\": 1}]}",
                       "1:38: \"default\" must be true or false"},
        BadDescription{"{\"inputs\": [\n{\"name\": \"A\", \"default\": true},\n"
                       "{\"name\": \"B\", \"default\": true}]}",
                       "3:26: more than one default input device"},
        BadDescription{"{\"outputs\": [{\"name\": \"A\", \"config\": {\"channels\": 2, "
                       "\"sample_rate\": 48000}}]}",
                       "1:38: a configuration needs \"sample_format\""},
        BadDescription{"{\"outputs\": [{\"name\": \"A\", \"config\": {\"channels\": 0, "
                       "\"sample_rate\": 48000, \"sample_format\": \"F32\"}}]}",
                       "1:51: \"channels\" must be a whole number from 1 to 64"},
        BadDescription{"{\"outputs\": [{\"name\": \"A\", \"config\": {\"channels\": 2, "
                       "\"sample_rate\": -1, \"sample_format\": \"F32\"}}]}",
                       "1:69: \"sample_rate\" must be a whole number from 1 to 768000"},
        BadDescription{"{\"outputs\": [{\"name\": \"A\", \"config\": {\"channels\": 2, "
                       "\"sample_rate\": 48000, \"sample_format\": \"f32\"}}]}",
                       "1:93: \"sample_format\" must be one of I8, I16, I24, I32, I64, U8, U16, "
                       "U32, U64, F32, F64"},
        BadDescription{"{\"inputs\": [{\"name\": \"A\", \"supported_configs\": []}]}",
                       "1:48: \"supported_configs\" must be a non-empty array"},
        BadDescription{"{\"inputs\": [{\"name\": \"A\", \"supported_configs\": [{\"channels\": 1, "
                       "\"min_sample_rate\": 48000, \"max_sample_rate\": 8000, "
                       "\"sample_format\": \"I16\"}]}]}",
                       "1:110: \"max_sample_rate\" is below \"min_sample_rate\""},
        BadDescription{"{\"inputs\": [{\"name\": \"A\", \"signal\": {}}]}",
                       "1:37: a signal needs either \"tone\" or \"wav\""},
        BadDescription{
            "{\"inputs\": [{\"name\": \"A\", \"signal\": {\"tone\": 440, \"wav\": \"a.wav\"}}]}",
            "1:37: a signal needs either \"tone\" or \"wav\""},
        BadDescription{"{\"inputs\": [{\"name\": \"A\", \"signal\": {\"tone\": 0}}]}",
                       "1:46: \"tone\" must be a frequency in Hz above 0"},
        BadDescription{
            "{\"inputs\": [{\"name\": \"A\", \"signal\": {\"tone\": 440, \"amplitude\": 2}}]}",
            "1:64: \"amplitude\" must be a number from 0 to 1"},
        BadDescription{
            "{\"inputs\": [{\"name\": \"A\", \"signal\": {\"wav\": \"a.wav\", \"amplitude\": 1}}]}",
            "1:67: \"amplitude\" goes with \"tone\" only"},
        BadDescription{"{\"inputs\": [{\"name\": \"A\", \"signal\": {\"wav\": \"missing.wav\"}}]}",
                       "1:45: cannot read the sound file dir/missing.wav: System error : No "
                       "such file or directory."}));

}  // namespace
}  // namespace tavio::platform::audio::sim
