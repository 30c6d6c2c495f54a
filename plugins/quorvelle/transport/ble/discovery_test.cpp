/*
 * Runs the advertisement-driven device search against a simulated Bluetooth adapter and checks
 * both its outcome and what it logs. A test first puts peripherals into the simulation, then
 * find() runs one search to its end and folds the result into a single string, either an id or an
 * error's debug text. Two plain tests check the name and service predicates without any adapter.
 * Peripherals, log lines and faults stay in the fixture for the length of a test, so later
 * searches see earlier devices and mentions() counts across all searches so far.
 */
#include "plugins/quorvelle/transport/ble/discovery.h"

#include <chrono>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"

namespace tavio::quorvelle::ble {
namespace {

using boost::asio::awaitable;
using sim::Fault;
using namespace std::chrono_literals;

// Any other advertising device: a name, perhaps some services, no recorder protocol.
class Beacon final : public sim::PeripheralModel {
 public:
  explicit Beacon(sim::Advertisement ad) : ad_(std::move(ad)) {}
  sim::Advertisement advertisement() const override { return ad_; }
  std::vector<sim::ServiceSpec> services() const override { return {}; }
  void link_opened(std::shared_ptr<sim::LinkPort>) override {}
  awaitable<platform::ble::PlatformResult<platform::ble::GattStatus>> on_write(
      Uuid, Bytes, platform::ble::WriteOption) override {
    co_return platform::ble::GattStatus::success;
  }
  void link_closed() override {}

 private:
  sim::Advertisement ad_;
};

// The number becomes two upper-case hex digits in the last octet: 29 gives AA:00:00:00:00:1D and
// 30 gives AA:00:00:00:00:1E. Values above 255 would widen the octet.
std::string beacon_id(int n) { return fmt::format("AA:00:00:00:00:{:02X}", n); }

class DiscoveryTest : public SimLinkFixture {
 protected:
  // An empty name stands for an advertisement without one. Service UUIDs are passed on as text, so
  // a test can also advertise upper-case or malformed ones.
  void add_beacon(std::string id, std::optional<std::string> name,
                  std::vector<std::string> services = {}) {
    sim::Advertisement ad;
    ad.id = std::move(id);
    ad.name = std::move(name);
    ad.services = std::move(services);
    sim_.add_peripheral(std::make_shared<Beacon>(std::move(ad)));
  }
  void add_named_recorder(std::string id, std::string name) {
    RecorderDescription description;
    description.id = std::move(id);
    description.name = std::move(name);
    add_recorder(std::move(description));
  }

  // The id of the peripheral found, or the error's debug form.
  std::string find(std::optional<std::string> name, std::optional<std::string> id,
                   runtime::Duration timeout, bool keep_scanning = false) {
    platform_ = sim_.platform();
    // The lambda captures the parameters by reference, which holds only because block_on returns
    // after the coroutine has finished.
    return rt_.block_on([&]() -> awaitable<std::string> {
      auto adapters = co_await platform_.central->adapters();
      // A failed adapter query and an empty adapter list both end up as this text, so the
      // comparison in the test fails with a readable value.
      if (!adapters || adapters->empty()) co_return std::string("no adapter");
      auto found = co_await find_device_advertisement_driven(adapters->front(), name, id, timeout,
                                                             keep_scanning);
      if (!found) co_return found.error().debug_format();
      co_return (*found)->id();
    });
  }
};

// Name fragments match in any letter case and also in full-width letters. A service counts when
// the whole UUID is equal, ignoring case: one extra digit at the end makes it a different service,
// and one match among several is enough.
TEST(DeviceAdvertisement, CandidatesByNameFragmentOrRecorderService) {
  const std::string service(protocol::kServiceUuid);
  std::string upper = service;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> name;
    std::vector<std::string> services;
    bool candidate;
  };
  const Case cases[] = {
      {"Quorvelle-0001", {}, true},
      {"my QUORVELLE", {}, true},
      {"\xEF\xBC\xB1uorvelle", {}, true},  // a full-width Q
      {"Office RECORDER 2", {}, true},
      {"Unit-7", {}, false},
      {std::nullopt, {upper}, true},
      {"Headphones", {"0000180f-0000-1000-8000-00805f9b34fb", service}, true},
      {std::nullopt, {service + "0"}, false},
      {std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_device_advertisement(c.name, c.services), c.candidate)
        << c.name.value_or("<none>");
  }
  // Full-width letters and digits fold to ASCII as well as to lower case, which lets a name hint
  // typed in plain ASCII match such a device.
  EXPECT_EQ(lowercase_name("\xEF\xBC\xB5NIT-\xEF\xBC\x97"), "unit-7");
  EXPECT_EQ(short_duration(5s), "5s");
  // A duration from one second up is printed in seconds with a fraction where needed, a shorter
  // one in a smaller unit, and zero falls through to nanoseconds.
  EXPECT_EQ(short_duration(1500ms), "1.5s");
  EXPECT_EQ(short_duration(300ms), "300ms");
  EXPECT_EQ(short_duration(0s), "0ns");
}

// The headphones are no candidate and are skipped; of the two recorders the one added first is
// returned. With no hint given, the log shows name_match=false and any_match=true.
TEST_F(DiscoveryTest, WithoutHintsTheFirstCandidateWins) {
  add_beacon("00:00:00:00:00:01", "Headphones");
  add_named_recorder("C0:FF:EE:00:00:02", "Quorvelle-0002");
  add_named_recorder("C0:FF:EE:00:00:03", "Quorvelle-0003");
  EXPECT_EQ(find(std::nullopt, std::nullopt, 5s), "C0:FF:EE:00:00:02");
  EXPECT_EQ(mentions("[BLE] find_device_advertisement_driven: matched id=C0:FF:EE:00:00:02 "
                     "name=Some(\"Quorvelle-0002\") (name_match=false, any_match=true)"),
            1u);
  // keep_scanning was left at false, so the match also ended the scan.
  EXPECT_FALSE(sim_.scanning());
}

// The narrow predicate does not accept general words such as "recorder" or "Dictation", nor the
// Tavio name, that may belong to other products. The advertised service is enough by itself, even
// under the name "Headphones".
TEST(DeviceAdvertisement, OnlyTheServiceOrAModelNameMarksTheRecorderItself) {
  const std::string service(protocol::kServiceUuid);
  struct Case {
    std::optional<std::string> name;
    std::vector<std::string> services;
    bool recorder;
  };
  const Case cases[] = {
      {"QV-One 12", {}, true},         {"qv-pro", {}, true},
      {"QVR-0007", {}, true},          {"Quorvelle-0001", {}, true},
      {"Headphones", {service}, true}, {"Tavio Hub", {}, false},
      {"Office recorder", {}, false},  {"Dictation 3", {}, false},
      {std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_recorder_advertisement(c.name, c.services), c.recorder)
        << c.name.value_or("<none>");
    // Every recorder advertisement is also a candidate of the broad filter.
    if (c.recorder) {
      EXPECT_TRUE(matches_device_advertisement(c.name, c.services));
    }
  }
}

TEST_F(DiscoveryTest, TheRecorderOnlyFilterPassesOverBroadNames) {
  add_beacon("00:00:00:00:00:01", "Tavio Dictation Recorder");
  add_beacon("00:00:00:00:00:02", "QV-One 12");
  platform_ = sim_.platform();
  const auto found = rt_.block_on([&]() -> awaitable<std::string> {
    auto adapters = co_await platform_.central->adapters();
    if (!adapters || adapters->empty()) co_return std::string("no adapter");
    // The search is written out here because find() has no parameter for the candidate filter.
    auto found = co_await find_device_advertisement_driven(
        adapters->front(), std::nullopt, std::nullopt, 5s, false, CandidateFilter::recorder_only);
    if (!found) co_return found.error().debug_format();
    co_return (*found)->id();
  });
  EXPECT_EQ(found, "00:00:00:00:00:02");
  EXPECT_EQ(mentions("[BLE] find_device_advertisement_driven: passing over id=00:00:00:00:00:01"),
            1u);
  // The broad filter takes the first of them.
  EXPECT_EQ(find(std::nullopt, std::nullopt, 5s), "00:00:00:00:00:01");
}

// Each beacon fails or passes for one reason: the first has the right name but is no candidate,
// the second only starts with the wanted name, and the third equals "unit-7" once its full-width
// characters are folded.
TEST_F(DiscoveryTest, NameHintMatchesTheWholeNormalisedNameOfACandidate) {
  add_beacon("00:00:00:00:00:01", "Unit-7");  // the name, but not a recorder
  add_beacon("00:00:00:00:00:02", "UNIT-70", {std::string(protocol::kServiceUuid)});
  add_beacon("00:00:00:00:00:03", "\xEF\xBC\xB5NIT-\xEF\xBC\x97",
             {std::string(protocol::kServiceUuid)});
  EXPECT_EQ(find("Unit-7", std::nullopt, 5s), "00:00:00:00:00:03");
  EXPECT_EQ(mentions("(name_match=true, any_match=false)"), 1u);
}

TEST_F(DiscoveryTest, ACandidateWithAnotherNameIsPassedOverUntilTheDeadline) {
  add_named_recorder("C0:FF:EE:00:00:02", "Quorvelle-0002");
  add_beacon("00:00:00:00:00:01", "Headphones");
  const auto begun = rt_.now();
  EXPECT_EQ(find("Quorvelle-0009", std::nullopt, 5s), "DeviceNotFound(\"Quorvelle-0009\")");
  // Exact equality works because the runtime's own clock is compared: the search gives up at its
  // deadline, neither earlier nor later.
  EXPECT_EQ(rt_.now() - begun, 5s);
  // Both devices raised one event each, but only the recorder counts as a candidate. The seen list
  // shows 00:… before C0:… although the recorder was added first, so this text does not follow the
  // order of adding.
  EXPECT_EQ(mentions("[BLE] find_device_advertisement_driven: failed: "
                     "DeviceNotFound(\"Quorvelle-0009\") events=2 properties=2 "
                     "quorvelle_candidates=1 seen_count=2 seen=[{id=00:00:00:00:00:01, "
                     "name=Some(\"Headphones\"), quorvelle_candidate=false, services=[]}, "
                     "{id=C0:FF:EE:00:00:02, name=Some(\"Quorvelle-0002\"), "
                     "quorvelle_candidate=true, services=[\"001120a0-2233-4455-6677-"
                     "889912345678\"]}]"),
            1u);
  EXPECT_FALSE(sim_.scanning());
}

// Ids are compared character by character, without the case folding that names get, so the
// lower-case form of the same address runs into the deadline.
TEST_F(DiscoveryTest, DeviceIdHintTakesTheFastPathOnlyWhenExactlyEqual) {
  add_beacon("0A:1B:2C:3D:4E:5F", std::nullopt);  // no name, no service: ids need neither
  EXPECT_EQ(find(std::nullopt, "0A:1B:2C:3D:4E:5F", 3s), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(mentions("matched id=0A:1B:2C:3D:4E:5F (id_match, fast-path \xE2\x80\x94 properties "
                     "not required)"),
            1u);
  EXPECT_EQ(find(std::nullopt, "0a:1b:2c:3d:4e:5f", 3s), "DeviceNotFound(\"0a:1b:2c:3d:4e:5f\")");
  // The name hint is named first when both are given.
  EXPECT_EQ(find("Quorvelle-1", "0a:1b:2c:3d:4e:5f", 0s), "DeviceNotFound(\"Quorvelle-1\")");
}

TEST_F(DiscoveryTest, IdMatchesOnAnUpdateAfterAMissedDiscoveryAndTheScanCanBeKept) {
  platform_ = sim_.platform();
  const std::string id = "0A:1B:2C:3D:4E:5F";
  const auto found = rt_.block_on([&]() -> awaitable<std::string> {
    auto adapters = co_await platform_.central->adapters();
    auto search =
        rt_.spawn(find_device_advertisement_driven(adapters->front(), std::nullopt, id, 5s, true));
    // Gives the spawned search time to start scanning, so that the beacon below appears during the
    // scan and not before it.
    co_await runtime::sleep(1s);
    // Discovered while the scan runs, but the adapter cannot list it yet: that event is passed
    // over, and the device's next advertisement (an update) is the one that matches.
    sim_.faults().add("adapter.peripherals", Fault::failing({0x80004005, "busy"}));
    add_beacon(id, std::nullopt);
    // Lets the search use up the discovery event, and with it the injected fault, before the
    // device advertises again. Both pauses add up to 2 s, well inside the 5 s limit.
    co_await runtime::sleep(1s);
    sim_.readvertise(id);
    auto result = co_await search.join();
    // There are two layers to check: the outcome of joining the task, then the search's own result
    // inside it.
    if (!result || !*result) co_return std::string("failed");
    co_return (**result)->id();
  });
  EXPECT_EQ(found, id);
  EXPECT_TRUE(sim_.scanning());  // kept on request after a match
  // One listing failed at the discovery and one succeeded at the update. Even an id match has to
  // ask the adapter for the peripheral it returns.
  EXPECT_EQ(sim_.faults().calls("adapter.peripherals"), 2u);
}

// The cap limits only the devices kept for the failure message. Beacons 0 to 29 fill the 30
// places, so number 29 is listed and number 30 is not, while both event counters go on to 35. With
// no hint to name, the error says "<scan>".
TEST_F(DiscoveryTest, TheSeenListStopsAtThirtyWhileEventsKeepCounting) {
  for (int i = 0; i < 35; ++i) add_beacon(beacon_id(i), "Beacon");
  EXPECT_EQ(find(std::nullopt, std::nullopt, 1s), "DeviceNotFound(\"<scan>\")");
  EXPECT_EQ(mentions("events=35 properties=35 quorvelle_candidates=0 seen_count=30 seen=["), 1u);
  EXPECT_EQ(mentions("{id=" + beacon_id(29) + ","), 1u);
  EXPECT_EQ(mentions("{id=" + beacon_id(30) + ","), 0u);
}

TEST_F(DiscoveryTest, ZeroTimeoutAndAdapterFailures) {
  add_named_recorder("C0:FF:EE:00:00:02", "Quorvelle-0002");
  // A recorder is present, but a zero timeout ends the search before it has handled a single
  // event, as the counters below show.
  EXPECT_EQ(find(std::nullopt, std::nullopt, 0s), "DeviceNotFound(\"<scan>\")");
  EXPECT_EQ(mentions("failed: DeviceNotFound(\"<scan>\") events=0 properties=0 "
                     "quorvelle_candidates=0 seen_count=0 seen=[]"),
            1u);
  EXPECT_FALSE(sim_.scanning());

  // Each fault is used up by one call, so the next search gets past that point and reaches the
  // next one: first the event stream fails, then the start of the scan.
  sim_.faults().add("adapter.events", Fault::failing({0x80004005, "no events"}));
  EXPECT_EQ(find(std::nullopt, std::nullopt, 1s),
            "Bluetooth(\"ADAPTER_EVENTS_FAILED: no events\")");
  sim_.faults().add("adapter.start_scan", Fault::failing({0x80004005, "radio off"}));
  EXPECT_EQ(find(std::nullopt, std::nullopt, 1s), "Bluetooth(\"START_SCAN_FAILED: radio off\")");
  sim_.faults().add("adapter.stop_scan", Fault::failing({0x80004005, "busy"}));
  // A scan that cannot be stopped does not spoil a match already made; the failure is only logged.
  EXPECT_EQ(find(std::nullopt, std::nullopt, 1s), "C0:FF:EE:00:00:02");
  EXPECT_EQ(mentions("[BLE] find_device_advertisement_driven: stop_scan failed: busy"), 1u);
  // Only the three searches with a 1 s timeout are counted, since the zero-timeout search logs a
  // different value.
  EXPECT_EQ(mentions("find_device_advertisement_driven: starting (name_hint=None, "
                     "device_id_hint=None, timeout=1s)"),
            3u);
}

}  // namespace
}  // namespace tavio::quorvelle::ble
