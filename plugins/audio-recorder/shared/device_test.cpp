// Device ids, listings and the resolution of an id back to an input device, on the simulated
// host; the ids are checked against the SipHash-1-3 reference vectors kept in base/testdata.

#include "plugins/audio-recorder/shared/device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/audio/sim/sim_host.h"

namespace tavio::audio_recorder {
namespace {

namespace pa = platform::audio;
using pa::sim::SimHost;

// Each line holds a quoted name, one separator character and the hash. For the name abc the
// closing quote is at index 4, so the name is the 3 characters from index 1 and the hash starts at
// index 6. Direction changes only the prefix, so one hash serves both checks.
TEST(DeviceId, FollowsTheReferenceVectorsForEveryDirection) {
  std::ifstream in(std::string(TAVIO_BASE_TESTDATA) + "/siphash-1-3-64-names.txt");
  ASSERT_TRUE(in.good());
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Searching from the right keeps a name that itself contains quotes in one piece.
    const auto close = line.rfind('"');
    const std::string name = line.substr(1, close - 1);
    const std::string hash = line.substr(close + 2);
    EXPECT_EQ(device_id_for_name(name, false), "input-" + hash) << name;
    EXPECT_EQ(device_id_for_name(name, true), "output-" + hash) << name;
    ++checked;
  }
  // Without the count, a file holding only comments would pass with nothing checked. Adding a
  // vector means raising this number.
  EXPECT_EQ(checked, 6);
  // Literal ids that do not depend on the parsing above.
  EXPECT_EQ(device_id_for_name("abc", false), "input-ef09e0f4895a251d");
  EXPECT_EQ(device_id_for_name("abc", true), "output-ef09e0f4895a251d");
}

TEST(DeviceList, SameNamesShareAnIdUnreadableNamesAreLeftOutAndDefaultsFollowTheName) {
  SimHost host;
  auto first = host.add_input_device("USB Mic");
  auto twin = host.add_input_device("USB Mic");
  auto broken = host.add_input_device("Broken");
  // From here on, reading this device's name gives an error, although the host still lists the
  // device.
  broken->set_name(std::unexpected(pa::AudioError::backend("no name")));
  host.add_input_device("Desk");
  host.add_output_device("Speakers");
  // The second of the two equal names is the default, yet both entries below are marked, because
  // list_devices compares names and not devices.
  host.set_default_input(twin);

  auto inputs = list_input_devices(host);
  ASSERT_TRUE(inputs);
  // Four inputs were added; the one without a readable name is missing.
  ASSERT_EQ(inputs->size(), 3u);
  EXPECT_EQ((*inputs)[0], (DeviceEntry{device_id_for_name("USB Mic", false), "USB Mic", true}));
  EXPECT_EQ((*inputs)[1], (*inputs)[0]);
  EXPECT_EQ((*inputs)[2], (DeviceEntry{device_id_for_name("Desk", false), "Desk", false}));

  auto outputs = list_output_devices(host);
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 1u);
  EXPECT_FALSE((*outputs)[0].is_default);  // no default output set

  AvailableDevices both{*inputs, *outputs};
  // Compares the dumped text rather than parsed values, so the order of the keys is checked too.
  EXPECT_EQ(to_json(both).dump(),
            R"({"input_devices":[{"id":")" + (*inputs)[0].id +
                R"(","name":"USB Mic","is_default":true},{"id":")" + (*inputs)[0].id +
                R"(","name":"USB Mic","is_default":true},{"id":")" + (*inputs)[2].id +
                R"(","name":"Desk","is_default":false}],"output_devices":[{"id":")" +
                (*outputs)[0].id + R"(","name":"Speakers","is_default":false}]})");

  host.fail_input_listing(pa::AudioError::backend("server gone"));
  auto failed = list_input_devices(host);
  ASSERT_FALSE(failed);
  // The host's failure arrives as an audio backend error that carries the host's message text.
  EXPECT_EQ(failed.error(),
            RecorderError::audio_backend(pa::AudioError::backend("server gone").message()));
}

TEST(FindRecorderInputDevice, ResolvesDefaultIdsAndUnreadableNamesButNeverOutputs) {
  SimHost host;
  // With no default device set, the error names the word that was asked for.
  EXPECT_EQ(find_recorder_input_device(host, "default").error(),
            RecorderError::device_not_found("default"));

  auto first = host.add_input_device("Twin");
  auto second = host.add_input_device("Twin");
  auto nameless = host.add_input_device("Nameless");
  nameless->set_name(std::unexpected(pa::AudioError::backend("no name")));
  auto speakers = host.add_output_device("Twin");
  host.set_default_input(second);

  // "default" gives the very device the host reports, here the second twin. The shared id in the
  // next check gives the first one, since the search stops at its first match.
  EXPECT_EQ(find_recorder_input_device(host, "default").value(), second);
  EXPECT_EQ(find_recorder_input_device(host, device_id_for_name("Twin", false)).value(), first);
  // The lookup hashes an unreadable name as "unknown", so this device can be opened by id even
  // though the listing omits it.
  EXPECT_EQ(find_recorder_input_device(host, device_id_for_name("unknown", false)).value(),
            nameless);
  // An output named Twin exists, but only inputs are searched, and the error carries the id as it
  // was given.
  EXPECT_EQ(find_recorder_input_device(host, device_id_for_name("Twin", true)).error(),
            RecorderError::device_not_found(device_id_for_name("Twin", true)));
  // Neither a different case nor an empty text falls back to the default device; both are looked
  // up as ids and fail.
  EXPECT_EQ(find_recorder_input_device(host, "Default").error(),
            RecorderError::device_not_found("Default"));
  EXPECT_EQ(find_recorder_input_device(host, "").error(), RecorderError::device_not_found(""));

  // A failed enumeration is reported as a backend error, which keeps it apart from an id that was
  // searched for and not found.
  host.fail_input_listing(pa::AudioError::backend("server gone"));
  EXPECT_EQ(find_recorder_input_device(host, "input-1").error(),
            RecorderError::audio_backend(pa::AudioError::backend("server gone").message()));
}

}  // namespace
}  // namespace tavio::audio_recorder
