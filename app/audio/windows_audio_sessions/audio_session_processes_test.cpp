#include "app/audio/windows_audio_sessions/audio_session_processes.h"

#include <gtest/gtest.h>

#include "platform/audio/sim/sim_sessions.h"
#include "testing/log_capture.h"

using namespace std::string_literals;

namespace tavio::app::audio {
namespace {

using platform::audio::AudioSession;
using platform::audio::ProcessEntry;
using platform::audio::RgbaImage;
using platform::audio::SessionEnumerationFailure;
using platform::audio::SessionListFailure;
using platform::audio::SessionState;
namespace sim = platform::audio::sim;

constexpr const char* kTarget = "app::audio::windows_audio_sessions";

AudioSession active(std::uint32_t pid) { return {SessionState::active, pid}; }

class SessionProcesses : public ::testing::Test {
 protected:
  SessionProcesses()
      : sessions(std::make_shared<sim::SimAudioSessionEnumerator>()),
        table(std::make_shared<sim::SimProcessTable>()),
        icons(std::make_shared<sim::SimIconLoader>()),
        lister(sessions, table, icons) {
    speakers = sessions->add_endpoint();
    headset = sessions->add_endpoint();
    speakers->set_sessions(std::vector<AudioSession>{});
    headset->set_sessions(std::vector<AudioSession>{});
  }

  std::vector<std::string> names() {
    auto list = lister.list_audio_session_processes();
    EXPECT_TRUE(list.has_value());
    std::vector<std::string> out;
    if (list) {
      for (const auto& p : *list) out.push_back(p.name);
    }
    return out;
  }

  std::vector<log::Record> lines(log::Level level) {
    std::vector<log::Record> out;
    for (const auto& r : logs.records()) {
      if (r.target == kTarget && r.level == level) out.push_back(r);
    }
    return out;
  }

  static std::string field(const log::Record& r, const std::string& key) {
    for (const auto& f : r.fields) {
      if (f.key == key) return f.value;
    }
    return "<missing>";
  }

  std::shared_ptr<sim::SimAudioSessionEnumerator> sessions;
  std::shared_ptr<sim::SimProcessTable> table;
  std::shared_ptr<sim::SimIconLoader> icons;
  AudioSessionProcesses lister;
  std::shared_ptr<sim::SimSessionEndpoint> speakers;
  std::shared_ptr<sim::SimSessionEndpoint> headset;
  testing::LogCapture logs;
};

TEST_F(SessionProcesses, ListsActiveOwnersOnceAndSkipsOthers) {
  table->add({10, "chrome.exe", std::nullopt, std::nullopt, std::nullopt});
  table->add({20, "vlc.exe", std::nullopt, std::nullopt, std::nullopt});
  table->add({30, "paused.exe", std::nullopt, std::nullopt, std::nullopt});
  table->add({40, "gone-soon.exe", std::nullopt, std::nullopt, std::nullopt});
  speakers->set_sessions(std::vector<AudioSession>{
      active(10), active(0), {SessionState::inactive, 30}, {SessionState::expired, 20},
      {std::nullopt, 20}, {SessionState::active, std::nullopt}, active(99)});
  headset->set_sessions(std::vector<AudioSession>{active(10), active(20)});
  EXPECT_EQ(names(), (std::vector<std::string>{"Chrome", "Vlc"}));
}

TEST_F(SessionProcesses, KeepsListingAnOwnerUntilItExits) {
  table->add({10, "spotify.exe", std::nullopt, std::nullopt, std::nullopt});
  speakers->set_sessions(std::vector<AudioSession>{active(10)});
  EXPECT_EQ(names(), std::vector<std::string>{"Spotify"});
  speakers->set_sessions(std::vector<AudioSession>{{SessionState::inactive, 10}});
  sessions->clear_endpoints();
  EXPECT_EQ(names(), std::vector<std::string>{"Spotify"});
  table->remove(10);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(SessionProcesses, WorksOutIconsOncePerProcess) {
  table->add({10, "chrome.exe", std::filesystem::path("/opt/chrome/chrome.exe"), std::nullopt, std::nullopt});
  table->add({11, "nopath.exe", std::nullopt, std::nullopt, std::nullopt});
  icons->set_icon("/opt/chrome/chrome.exe", RgbaImage{1, 1, {255, 0, 0, 255}});
  speakers->set_sessions(std::vector<AudioSession>{active(10), active(11)});
  for (int i = 0; i < 3; ++i) {
    auto list = lister.list_audio_session_processes();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "Chrome");
    ASSERT_TRUE((*list)[0].icon_data_url);
    EXPECT_TRUE((*list)[0].icon_data_url->starts_with("data:image/png;base64,iVBORw0KGgo"));
    EXPECT_EQ((*list)[0].icon_data_url->size() % 4, ("data:image/png;base64,"s).size() % 4);
    EXPECT_EQ((*list)[1].icon_data_url, std::nullopt);
  }
  EXPECT_EQ(icons->requests(), 1u);  // the process without a path is never asked about
}

TEST_F(SessionProcesses, SharedNamesAndTheChangeLog) {
  table->add({101, "chrome.exe", std::nullopt, std::nullopt, std::nullopt});
  table->add({202, "chrome.exe", std::nullopt, std::nullopt, std::nullopt});
  speakers->set_sessions(std::vector<AudioSession>{active(101), active(202)});
  EXPECT_EQ(names(), (std::vector<std::string>{"Chrome (PID 101)", "Chrome (PID 202)"}));
  auto changed = lines(log::Level::info);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].message, "[Windows Audio] Process loopback list changed");
  EXPECT_EQ(field(changed[0], "first_enumeration"), "true");
  EXPECT_EQ(field(changed[0], "added"), R"x(["Chrome (PID 101)", "Chrome (PID 202)"])x");

  logs.clear();
  EXPECT_EQ(names().size(), 2u);
  EXPECT_TRUE(lines(log::Level::info).empty());
  EXPECT_EQ(logs.messages_for(kTarget), std::vector<std::string>{
                                            "[Windows Audio] Process loopback list unchanged | "
                                            "count=2"});

  logs.clear();
  table->remove(202);
  EXPECT_EQ(names(), std::vector<std::string>{"Chrome"});
  changed = lines(log::Level::info);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(field(changed[0], "process_count"), "1");
  EXPECT_EQ(field(changed[0], "added"), R"x(["Chrome"])x");
  EXPECT_EQ(field(changed[0], "removed"), R"x(["Chrome (PID 101)", "Chrome (PID 202)"])x");
  EXPECT_EQ(field(changed[0], "first_enumeration"), "false");
}

TEST_F(SessionProcesses, FirstSuccessLogsTheChangeEvenWhenEmpty) {
  EXPECT_EQ(names(), std::vector<std::string>{});
  auto changed = lines(log::Level::info);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(field(changed[0], "first_enumeration"), "true");
  EXPECT_EQ(field(changed[0], "added"), "[]");
}

TEST_F(SessionProcesses, FailuresAreWarnedOnceThenDebugUntilRecovery) {
  sessions->fail(SessionEnumerationFailure{SessionEnumerationFailure::Stage::device_enumerator,
                                           "server unreachable"});
  for (int i = 0; i < 3; ++i) {
    auto result = lister.list_audio_session_processes();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Device enumerator failed: server unreachable");
  }
  sessions->fail(SessionEnumerationFailure{SessionEnumerationFailure::Stage::device_count, "x"});
  EXPECT_EQ(lister.list_audio_session_processes().error(), "Failed to get device count: x");
  sessions->fail(std::nullopt);
  EXPECT_TRUE(lister.list_audio_session_processes());

  EXPECT_EQ(logs.messages_for(kTarget),
            (std::vector<std::string>{
                "[Windows Audio] Process enumeration failed: Device enumerator failed: server "
                "unreachable (subsequent identical failures will be suppressed at debug until "
                "recovery)",
                "[Windows Audio] Process enumeration still failing: Device enumerator failed: "
                "server unreachable",
                "[Windows Audio] Process enumeration still failing: Device enumerator failed: "
                "server unreachable",
                "[Windows Audio] Process enumeration still failing: Failed to get device count: x",
                "[Windows Audio] Process loopback list changed",
                "[Windows Audio] Process enumeration recovered after previous failures"}));
  EXPECT_EQ(lines(log::Level::warn).size(), 1u);
}

TEST_F(SessionProcesses, AFailingEndpointCostsOnlyThatEndpoint) {
  table->add({10, "a.exe", std::nullopt, std::nullopt, std::nullopt});
  table->add({20, "b.exe", std::nullopt, std::nullopt, std::nullopt});
  sessions->clear_endpoints();
  sessions->add_failing_endpoint("element not found");
  sessions->add_endpoint()->set_sessions(std::unexpected(
      SessionListFailure{SessionListFailure::Stage::session_manager, "no manager"}));
  sessions->add_endpoint()->set_sessions(std::unexpected(
      SessionListFailure{SessionListFailure::Stage::session_enumerator, "no enumerator"}));
  sessions->add_endpoint()->set_sessions(
      std::unexpected(SessionListFailure{SessionListFailure::Stage::session_count, "silent"}));
  sessions->add_endpoint()->set_sessions(std::vector<AudioSession>{active(10), active(20)});
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
  const auto all = logs.messages_for(kTarget);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
            (std::vector<std::string>{"Failed to get device at index 0: element not found",
                                      "Device has no session manager: no manager",
                                      "Failed to get session enumerator: no enumerator"}));
  EXPECT_EQ(lines(log::Level::warn).size(), 1u);
}

TEST_F(SessionProcesses, PoisonedLocksWarnOnEveryLockAndKeepWorking) {
  table->add({10, "a.exe", std::nullopt, std::nullopt, std::nullopt});
  speakers->set_sessions(std::vector<AudioSession>{active(10)});
  lister.poison_cache_for_test();
  lister.poison_snapshot_for_test();
  for (int call = 0; call < 2; ++call) {
    logs.clear();
    EXPECT_EQ(names(), std::vector<std::string>{"A"});
    const auto warns = lines(log::Level::warn);
    ASSERT_EQ(warns.size(), 3u);  // cache twice, snapshot once, every call
    EXPECT_EQ(warns[0].message, "[Windows Audio] Process cache mutex was poisoned, recovering");
    EXPECT_EQ(warns[1].message, "[Windows Audio] Process cache mutex was poisoned, recovering");
    EXPECT_EQ(warns[2].message, "[Windows Audio] Process snapshot mutex was poisoned, recovering");
  }
}

TEST_F(SessionProcesses, ProcessIsRunningAsksTheTableNow) {
  table->add({77, "x.exe", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(lister.process_is_running(77));
  table->remove(77);
  EXPECT_FALSE(lister.process_is_running(77));
}

}  // namespace
}  // namespace tavio::app::audio
