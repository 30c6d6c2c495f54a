// The automatic session's recording watcher on virtual time: a headless application (its main
// window and events), the device state published on a real channel as the device plugin does,
// the real online-session state, and the fake cloud API over TLS answering the session requests.

// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/actor/shared_device_state.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/quorvelle/auto_session/auto_session_commands.h"
#include "app/quorvelle/auto_session/creation_attempt.h"
#include "app/quorvelle/auto_session/recording_watcher.h"
#include "app/session/online_session_state.h"
#include "app/utils/headless_test_app.h"
#include "runtime/time.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/scoped_time_zone.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using tavio::quorvelle::DeviceRecordingState;
using tavio::quorvelle::DeviceState;
using tavio::testing::FakeCloudApi;
using tavio::testing::ScriptedResponse;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "secret-bearer-7f3a";
const std::string kCreatePath(FakeCloudApi::kCreateSessionPath);

struct SeenEvent {
  std::string name;
  json payload;
  friend bool operator==(const SeenEvent&, const SeenEvent&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SeenEvent& e) {
    return out << e.name << " " << e.payload.dump();
  }
};

class AutoSessionWatcherTest : public ::testing::Test {
 protected:
  AutoSessionWatcherTest() {
    api_.add_session("sess-1");
    api_.add_session("sess-2");
    api_.accept_tokens({std::string(kToken)});
    for (auto name : {kAutoSessionTokenNeededEvent, kAutoSessionCreatedEvent}) {
      (void)app_.handle().listen(name, [this](const shell::Event& event) {
        std::lock_guard lock(events_mutex_);
        events_.push_back({event.name, event.payload});
      });
    }
    auto client = net::HttpClient::create(
        {.ca_file = api_.ca_file(), .total_timeout = kAutoSessionRequestTimeout});
    EXPECT_TRUE(client.has_value());
    auto [publisher, receiver] = tavio::quorvelle::SharedDeviceState::channel();
    publisher_.emplace(std::move(publisher));
    watcher_.emplace(app_.runtime->spawn(
        watch_recordings(manager_, app_.handle(), std::move(receiver), std::move(*client))));
  }

  ~AutoSessionWatcherTest() override {
    publisher_.reset();  // closes the channel: the watcher ends
    if (watcher_) (void)app_.runtime->block_on(watcher_->join());
  }

  // The recorder's state as the device plugin publishes it.
  void publish(DeviceRecordingState recording, std::optional<std::string> started_at = {},
               std::optional<std::string> file_name = {}, bool pre_existing = false) {
    publisher_->publish_modified([&](DeviceState& state) {
      state.recording_state = recording;
      state.recording_pre_existing = pre_existing;
      state.recording_started_at = started_at;
      state.recording_file_name = file_name;
    });
  }
  void record() { publish(DeviceRecordingState::Recording, "2024-01-05T09:30:00Z", "REC0001.mp3"); }

  // Lets virtual time run on for `span`: the watcher acts meanwhile.
  void pass(runtime::Duration span) {
    app_.runtime->block_on([span]() -> awaitable<void> { co_await runtime::sleep(span); });
  }
  template <typename Step>
  void at(runtime::Duration span, Step step) {
    pass(span);
    step();
  }

  void provide(std::string token = std::string(kToken)) {
    auto provided = app_.runtime->block_on(
        provide_auto_session_auth(*manager_, std::move(token), api_.base_url()));
    EXPECT_TRUE(provided.has_value());
  }
  std::optional<std::string> pending() { return manager_->state.lock_blocking()->pending_session; }
  bool has_credentials() { return manager_->credentials.lock_blocking()->has_value(); }
  std::size_t create_requests() const { return api_.requests_to("POST", kCreatePath).size(); }

  std::vector<SeenEvent> events(std::size_t at_least) {
    EXPECT_TRUE(tavio::testing::eventually([&] {
      std::lock_guard lock(events_mutex_);
      return events_.size() >= at_least;
    }));
    app_.settle();
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  // The first and the latest event once there are `count`; an empty one when they never came.
  SeenEvent first_event(std::size_t count = 1) {
    const auto seen = events(count);
    return seen.empty() ? SeenEvent{} : seen.front();
  }
  SeenEvent last_event(std::size_t count) {
    const auto seen = events(count);
    return seen.empty() ? SeenEvent{} : seen.back();
  }
  std::vector<SeenEvent> events_now() {
    app_.settle();
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // The main window pushed out of sight, to see whether an attempt brings it forward.
  void hide_main_window() {
    (void)app_.main_window().minimize();
    (void)app_.main_window().hide();
    app_.settle();
    ASSERT_FALSE(app_.main_state().visible);
  }
  bool main_window_forward() {
    app_.settle();
    const auto state = app_.main_state();
    return state.visible && !state.minimized && state.focused;
  }

  tavio::testing::LogCapture logs_{"trace"};
  tavio::testing::ScopedTimeZone zone_{"Europe/Berlin"};
  // Before the app: its loop may still deliver an event to the listener while the fixture goes,
  // so what the listener writes to outlives it.
  std::mutex events_mutex_;
  std::vector<SeenEvent> events_;
  FakeCloudApi api_;
  ::tavio::app::test::HeadlessApp app_;
  std::shared_ptr<AutoSessionManager> manager_ = std::make_shared<AutoSessionManager>();
  std::optional<tavio::quorvelle::SharedDeviceState> publisher_;
  std::optional<runtime::JoinHandle<void>> watcher_;
};

TEST_F(AutoSessionWatcherTest, OneSessionPerRecordingPausesChangeNothingAndTheStopClearsIt) {
  provide();
  hide_main_window();
  record();
  pass(1s);
  EXPECT_EQ(pending(), "sess-1");
  EXPECT_TRUE(main_window_forward());
  const auto requests = api_.requests_to("POST", kCreatePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(json::parse(requests[0].body), (json{{"timezone", "Europe/Berlin"}}));
  EXPECT_EQ(events(1), (std::vector<SeenEvent>{{"quorvelle:auto_session_created",
                                                {{"sessionId", "sess-1"},
                                                 {"startedAt", "2024-01-05T09:30:00Z"},
                                                 {"fileName", "REC0001.mp3"}}}}));

  publish(DeviceRecordingState::Paused, "2024-01-05T09:30:00Z", "REC0001.mp3");
  pass(1s);
  record();
  pass(1s);
  EXPECT_EQ(create_requests(), 1u) << "pause and resume are no new recording";
  EXPECT_EQ(pending(), "sess-1");

  publish(DeviceRecordingState::Idle);
  pass(1s);
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_TRUE(logs_.contains("[auto_session] Recording ended \u2014 clearing pending session"));

  // The next recording gets a session of its own; a state without start time or file name
  // announces nulls.
  publish(DeviceRecordingState::Recording);
  pass(1s);
  EXPECT_EQ(pending(), "sess-2");
  EXPECT_EQ(last_event(2),
            (SeenEvent{"quorvelle:auto_session_created",
                       {{"sessionId", "sess-2"}, {"startedAt", nullptr}, {"fileName", nullptr}}}));
  EXPECT_EQ(logs_.first_mention(kToken), std::nullopt);

  publisher_.reset();
  (void)app_.runtime->block_on(watcher_->join());
  watcher_.reset();
  EXPECT_TRUE(logs_.contains("[auto_session] Device state channel closed"));
}

// The reasons to stay out of a recording start, each on its own.
struct StayOut {
  const char* name;
  std::function<void(::tavio::app::test::HeadlessApp&, AutoSessionManager&)> arrange;
  bool pre_existing;
  const char* line;
  bool focuses;
  friend std::ostream& operator<<(std::ostream& out, const StayOut& c) { return out << c.name; }
};

class AutoSessionStaysOut : public AutoSessionWatcherTest,
                            public ::testing::WithParamInterface<StayOut> {};

TEST_P(AutoSessionStaysOut, WithoutARequest) {
  const StayOut& c = GetParam();
  provide();
  c.arrange(app_, *manager_);
  hide_main_window();
  publish(DeviceRecordingState::Recording, "2024-01-05T09:30:00Z", "REC0001.mp3", c.pre_existing);
  pass(1s);
  EXPECT_TRUE(logs_.contains(c.line));
  EXPECT_EQ(main_window_forward(), c.focuses);
  EXPECT_EQ(create_requests(), 0u);
  EXPECT_TRUE(events_now().empty());
  EXPECT_TRUE(has_credentials());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, AutoSessionStaysOut,
    ::testing::Values(
        StayOut{"pre_existing", [](auto&, auto&) {}, true,
                "[auto_session] Pre-existing recording detected (MCU&STE) \u2014 skipping online "
                "session, bulk sync will handle",
                false},
        StayOut{"online_session",
                [](::tavio::app::test::HeadlessApp& app, auto&) {
                  auto online = std::make_shared<QuorvelleOnlineSession>();
                  online->inner->lock_blocking()->is_active = true;
                  EXPECT_TRUE(app.handle().manage(online));
                },
                false, "[auto_session] Online session already active \u2014 skipping auto-create",
                true},
        StayOut{"session_page",
                [](::tavio::app::test::HeadlessApp& app, AutoSessionManager& manager) {
                  app.runtime->block_on(set_current_route_session(manager, "s-open"));
                },
                false,
                "[auto_session] Frontend has a session route open \u2014 skipping auto-create",
                true},
        StayOut{"pending_session",
                [](auto&, AutoSessionManager& manager) {
                  // As the online session leaves it after an interrupted stop.
                  manager.state.lock_blocking()->pending_session = "s-live";
                },
                false, "[auto_session] Pending session already exists \u2014 skipping", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoSessionWatcherTest, AnIdleOnlineSessionOrAClosedPageDoesNotHoldItBack) {
  EXPECT_TRUE(app_.handle().manage(std::make_shared<QuorvelleOnlineSession>()));
  app_.runtime->block_on(set_current_route_session(*manager_, "s-open"));
  provide();
  record();
  pass(1s);
  EXPECT_EQ(create_requests(), 0u);
  publish(DeviceRecordingState::Idle);
  pass(1s);
  app_.runtime->block_on(set_current_route_session(*manager_, std::nullopt));
  record();
  pass(1s);
  EXPECT_EQ(create_requests(), 1u);
  EXPECT_EQ(pending(), "sess-1");
}

// Without credentials the UI is asked once per attempt and has 30 s to answer.
struct CredentialAnswer {
  const char* name;
  std::optional<runtime::Duration> provide_at;
  std::optional<runtime::Duration> clear_at;
  std::optional<std::string> session;
  bool timed_out;
  friend std::ostream& operator<<(std::ostream& out, const CredentialAnswer& c) {
    return out << c.name;
  }
};

class AutoSessionAsksForCredentials : public AutoSessionWatcherTest,
                                      public ::testing::WithParamInterface<CredentialAnswer> {};

TEST_P(AutoSessionAsksForCredentials, AndWaitsForTheAnswer) {
  const CredentialAnswer& c = GetParam();
  record();
  pass(1s);
  EXPECT_EQ(first_event(), (SeenEvent{"quorvelle:auto_session_token_needed", nullptr}));
  EXPECT_TRUE(logs_.contains("[auto_session] Requesting auth credentials from frontend"));
  if (c.provide_at) at(*c.provide_at - 1s, [&] { provide(); });
  if (c.clear_at) {
    at(*c.clear_at - 1s, [&] { app_.runtime->block_on(clear_auto_session_auth(*manager_)); });
  }
  // Just after the answer (or the limit): the attempt has ended at once.
  pass(c.provide_at || c.clear_at ? 100ms : 30s);
  EXPECT_EQ(pending(), c.session);
  EXPECT_EQ(create_requests(), c.session ? 1u : 0u);
  EXPECT_EQ(logs_.contains("[auto_session] Auth credential wait timed out"), c.timed_out);
  EXPECT_EQ(
      logs_.contains("[auto_session] No auth credentials \u2014 frontend must create session"),
      !c.session);
  EXPECT_EQ(events_now().size(), c.session ? 2u : 1u) << "one request per attempt";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AutoSessionAsksForCredentials,
    ::testing::Values(CredentialAnswer{"provided_after_10s", 10s, {}, "sess-1", false},
                      CredentialAnswer{
                          "provided_just_before_the_limit", 29900ms, {}, "sess-1", false},
                      CredentialAnswer{"cleared_after_5s", {}, 5s, std::nullopt, false},
                      CredentialAnswer{"never", {}, {}, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoSessionWatcherTest, ARefusedTokenIsDroppedAndTheNextRecordingAsksAgain) {
  provide("stale-token");
  record();
  pass(1s);
  EXPECT_FALSE(has_credentials());
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_TRUE(logs_.contains("[auto_session] 401 Unauthorized \u2014 clearing cached credentials"));
  EXPECT_TRUE(events_now().empty()) << "no event for a refused request";

  publish(DeviceRecordingState::Idle);
  pass(1s);
  record();
  pass(1s);
  EXPECT_EQ(first_event().name, "quorvelle:auto_session_token_needed");
  provide();
  pass(1s);
  EXPECT_EQ(pending(), "sess-1");
}

TEST_F(AutoSessionWatcherTest, AServerErrorKeepsTheCredentialsForTheNextRecording) {
  api_.route("POST", kCreatePath,
             {ScriptedResponse::text("busy", 500),
              ScriptedResponse::json(R"({"session_id":"sess-9"})", 201)});
  provide();
  record();
  pass(1s);
  EXPECT_TRUE(logs_.contains(
      "[auto_session] Session creation failed: ServerError { status: 500, body: \"busy\" }"));
  EXPECT_TRUE(has_credentials());
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(create_requests(), 1u) << "no retry within the recording";

  publish(DeviceRecordingState::Idle);
  pass(1s);
  record();
  pass(1s);
  EXPECT_EQ(create_requests(), 2u);
  EXPECT_EQ(pending(), "sess-9");
  EXPECT_EQ(events(1).size(), 1u) << "no token request: the credentials were kept";
}

TEST_F(AutoSessionWatcherTest, AStopDuringTheAttemptLetsItFinishThenClearsThePendingSession) {
  record();
  pass(1s);
  publish(DeviceRecordingState::Idle);
  pass(1s);
  EXPECT_EQ(create_requests(), 0u) << "still waiting for credentials";
  provide();
  pass(1s);
  EXPECT_EQ(create_requests(), 1u);
  const auto created = last_event(2);
  EXPECT_EQ(created.name, "quorvelle:auto_session_created");
  EXPECT_EQ(created.payload.value("sessionId", ""), "sess-1");
  EXPECT_EQ(pending(), std::nullopt) << "the next pass read Idle";
  EXPECT_TRUE(logs_.contains("[auto_session] Recording ended \u2014 clearing pending session"));
}

TEST_F(AutoSessionWatcherTest, WaitersGetTheSessionMadeThreeSecondsIntoTheirWaitOnce) {
  provide();
  using Answer = std::pair<std::optional<std::string>, runtime::Duration>;
  auto waiter = [](AutoSessionManager& manager) -> awaitable<Answer> {
    const auto from = runtime::now();
    auto taken = co_await take_pending_session(manager);
    co_return Answer(std::move(taken), runtime::now() - from);
  };
  auto first = app_.runtime->spawn(waiter(*manager_));
  auto second = app_.runtime->spawn(waiter(*manager_));
  pass(3s);
  record();
  const auto a = app_.runtime->block_on(first.join());
  const auto b = app_.runtime->block_on(second.join());
  ASSERT_TRUE(a && b);
  // One signal wakes both; the first to look takes the id, the other answers null at once.
  EXPECT_EQ(std::set({a->first, b->first}),
            std::set<std::optional<std::string>>({"sess-1", std::nullopt}));
  EXPECT_EQ(a->second, runtime::Duration(3s));
  EXPECT_EQ(b->second, runtime::Duration(3s));
  EXPECT_EQ(pending(), std::nullopt) << "handed out";
}

TEST(AutoSessionSetUp, WithoutTheDevicePluginNothingWatches) {
  tavio::testing::LogCapture logs("trace");
  ::tavio::app::test::HeadlessApp app;
  set_up_auto_session(std::make_shared<AutoSessionManager>(), app.handle());
  EXPECT_TRUE(logs.contains("[auto_session] QuorvelleManager not available \u2014 skipping setup"));
  EXPECT_FALSE(logs.contains("[auto_session] Background session watcher started"));
}

}  // namespace
}  // namespace tavio::app::quorvelle
