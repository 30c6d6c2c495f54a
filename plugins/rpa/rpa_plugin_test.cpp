// The plugin inside a running headless application: dispatch by exact name, argument
// decoding, the session commands, the session-bound frame and the exit hook.

#include "plugins/rpa/rpa_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <set>
#include <stdexcept>

#include "platform/uia/sim/sim_platform.h"
#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/lib/command_table.h"
#include "plugins/rpa/lib/hooks.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "shell/app.h"
#include "shell/async_command.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;

// Near misses of real names, which must reach the plugin and be refused there.
const std::vector<std::string> kNearMisses = {"Create_session", "CREATE_SESSION",
                                              "create_sessio", "create_sessionx",
                                              "destroy_Session", " destroy_session"};

// A session-bound command for the frame's tests: its body answers {"ran": true}, or throws
// when asked to, or fails with a platform error.
boost::asio::awaitable<void> probe_command(shell::Call call) {
  auto session_id = call.arg<std::string>("sessionId");
  if (!session_id) {
    call.reject(session_id.error());
    co_return;
  }
  auto mode = call.arg<std::string>("mode");
  if (!mode) {
    call.reject(mode.error());
    co_return;
  }
  auto state = session_state_of(call);
  if (!state) co_return;
  SessionBoundCall spec{*session_id, CommandTrace{"probe", {{"mode", *mode}}}, true, std::nullopt,
                        nullptr};
  BlockingBody body = [mode = *mode](BlockingContext& context) -> CommandResult {
    if (mode == "throw") throw std::runtime_error("body exploded");
    if (mode == "fail") return std::unexpected(RpaError::platform("sim error: no display"));
    nlohmann::ordered_json out;
    out["ran"] = true;
    out["mainThread"] = context.main_thread.has_value();
    return out;
  };
  co_await run_session_bound(std::move(call), std::move(state), std::move(spec), std::move(body));
}

// The real plugin, plus the probe command.
class PluginWithProbe final : public shell::Plugin {
 public:
  explicit PluginWithProbe(platform::uia::UiaPlatform platform)
      : inner_(rpa_plugin_builder(std::move(platform))) {}
  std::string_view name() const override { return inner_->name(); }
  shell::Result<> setup(const shell::AppHandle& app) override { return inner_->setup(app); }
  bool on_command(shell::Call& call) override {
    if (call.command == "probe") {
      shell::async_command(probe_command)(std::move(call));
      return true;
    }
    return inner_->on_command(call);
  }
  std::vector<std::string> command_names() const override { return inner_->command_names(); }
  void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) override {
    inner_->on_run_event(app, event);
  }

 private:
  std::unique_ptr<shell::Plugin> inner_;
};

struct Answer {
  bool ok;
  std::string text;  // the payload as the page reads it, keys in their order
};

class RpaPluginTest : public ::testing::Test {
 protected:
  RpaPluginTest() {
    std::vector<shell::GrantListAccess::Grant> grants;
    auto grant = [&](std::string_view name) {
      grants.push_back({"plugin:rpa|" + std::string(name), "main"});
    };
    for (const auto& spec : kRpaCommands) grant(spec.name);
    for (const auto& name : kNearMisses) grant(name);
    grant("probe");
    auto owned = std::make_unique<shell::HeadlessBackend>();
    auto* backend = owned.get();
    auto app = shell::Builder()
                   .plugin(std::make_unique<PluginWithProbe>(sim_.platform()))
                   .build(shell::test::context({shell::test::window("main")}, grants),
                          std::move(owned));
    EXPECT_TRUE(app.has_value());
    run_ = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend);
  }

  std::future<shell::IpcReply> send(std::string_view command, json args) {
    return run_->page("main")->invoke("plugin:rpa|" + std::string(command), std::move(args));
  }
  static Answer read(std::future<shell::IpcReply> reply) {
    auto r = shell::test::answer(std::move(reply));
    return {r.ok, r.payload_in_order.dump()};
  }
  Answer call(std::string_view command, json args = json::object()) {
    return read(send(command, std::move(args)));
  }
  std::shared_ptr<RpaSessionState> state() { return run_->app().state<RpaSessionState>(); }

  static constexpr std::string_view kNotFound =
      R"({"message":"Session not found","error_code":"RPA_SESSION_NOT_FOUND"})";
  static constexpr std::string_view kAlreadyActive =
      R"({"message":"A session is already active","error_code":"RPA_SESSION_ALREADY_ACTIVE"})";

  platform::uia::sim::SimPlatform sim_ = platform::uia::sim::make_sim_platform();
  std::unique_ptr<shell::HeadlessRun> run_;
};

TEST(RpaCommandTable, KnowsExactlyTheTwentyEightNames) {
  EXPECT_EQ(kRpaCommands.size(), 28u);
  for (const auto& spec : kRpaCommands) {
    const auto* found = find_rpa_command(spec.name);
    ASSERT_NE(found, nullptr) << spec.name;
    EXPECT_EQ(found->name, spec.name);
    std::string upper(spec.name);
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    EXPECT_EQ(find_rpa_command(upper), nullptr) << upper;
    EXPECT_EQ(find_rpa_command(std::string(spec.name) + "s"), nullptr);
    EXPECT_EQ(find_rpa_command(spec.name.substr(0, spec.name.size() - 1)), nullptr);
  }
  const std::set<std::string_view> synchronous = {"overlay_hide", "overlay_set_enabled"};
  for (const auto& spec : kRpaCommands) {
    EXPECT_EQ(spec.runs == CommandRuns::synchronous, synchronous.contains(spec.name)) << spec.name;
  }
  auto bound = std::ranges::count_if(kRpaCommands, &RpaCommandSpec::session_bound);
  EXPECT_EQ(bound, 21);
  auto with_main_thread = std::ranges::count_if(kRpaCommands, &RpaCommandSpec::main_thread_handle);
  EXPECT_EQ(with_main_thread, 13);
}

TEST_F(RpaPluginTest, OnlyExactNamesAreDispatched) {
  EXPECT_EQ(call("create_session", {{"sessionId", "s"}}).text, "null");
  for (const auto& name : kNearMisses) {
    auto answer = call(name, {{"sessionId", "s"}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.text, json("Command plugin:rpa|" + name + " not found").dump());
  }
  EXPECT_EQ(call("destroy_session", {{"sessionId", "s"}}).text, "null");
}

TEST_F(RpaPluginTest, ArgumentsThatCannotBeDecodedGetTheShellsText) {
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"create_session", json::object(),
       "invalid args `sessionId` for command `create_session`: command create_session missing "
       "required key sessionId"},
      {"destroy_session", {{"sessionid", "a"}},
       "invalid args `sessionId` for command `destroy_session`: command destroy_session missing "
       "required key sessionId"},
      {"create_session", {{"sessionId", 5}},
       "invalid args `sessionId` for command `create_session`: invalid type: integer `5`, "
       "expected a string"},
      {"destroy_session", {{"sessionId", nullptr}},
       "invalid args `sessionId` for command `destroy_session`: invalid type: null, expected a "
       "string"},
      {"probe", {{"mode", "ok"}},
       "invalid args `sessionId` for command `probe`: command probe missing required key "
       "sessionId"},
  };
  testing::LogCapture logs;
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, json(c.text).dump());
  }
  EXPECT_FALSE(logs.contains("probe: enter"));  // decoding failed before the frame began
  EXPECT_FALSE(state()->session.try_lock().value()->has_value());
}

TEST_F(RpaPluginTest, SessionCommandsAnswerNullOrTheErrorObject) {
  struct Step {
    std::string command;
    std::string id;
    std::string_view answer;
  };
  const std::vector<Step> steps = {
      {"destroy_session", "a", kNotFound},
      {"create_session", "",
       R"({"message":"Invalid argument: session_id must not be empty","error_code":"RPA_INVALID_ARGUMENT"})"},
      {"create_session", "a", "null"},
      {"create_session", "b", kAlreadyActive},
      {"create_session", "", kAlreadyActive},
      {"destroy_session", "b", kNotFound},
      {"destroy_session", "A", kNotFound},
      {"destroy_session", "a", "null"},
      {"create_session", "a", "null"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command + " " + s.id);
    auto answer = call(s.command, {{"sessionId", s.id}});
    EXPECT_EQ(answer.ok, s.answer == "null");
    EXPECT_EQ(answer.text, s.answer);
  }
}

TEST_F(RpaPluginTest, OneOfManyConcurrentCreationsWins) {
  std::vector<std::future<shell::IpcReply>> replies;
  for (int i = 0; i < 8; ++i) replies.push_back(send("create_session", {{"sessionId", std::to_string(i)}}));
  int won = 0;
  std::string winner;
  for (int i = 0; i < 8; ++i) {
    auto answer = read(std::move(replies[i]));
    if (answer.ok) {
      ++won;
      winner = std::to_string(i);
    } else {
      EXPECT_EQ(answer.text, kAlreadyActive);
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(call("destroy_session", {{"sessionId", winner}}).text, "null");
}

TEST_F(RpaPluginTest, SessionBoundFrameChecksRunsAndTraces) {
  testing::LogCapture logs;
  // No session: the start record, the error, no end record.
  EXPECT_EQ(call("probe", {{"sessionId", "s"}, {"mode", "ok"}}).text, kNotFound);
  EXPECT_TRUE(logs.contains("probe: enter"));
  EXPECT_FALSE(logs.contains("probe: exit"));

  ASSERT_EQ(call("create_session", {{"sessionId", "s"}}).text, "null");
  EXPECT_EQ(call("probe", {{"sessionId", "S"}, {"mode", "ok"}}).text, kNotFound);
  logs.clear();
  EXPECT_EQ(call("probe", {{"sessionId", "s"}, {"mode", "ok"}}).text,
            R"({"ran":true,"mainThread":true})");
  EXPECT_EQ(call("probe", {{"sessionId", "s"}, {"mode", "fail"}}).text,
            R"({"message":"Platform error: sim error: no display","error_code":"RPA_PLATFORM_ERROR"})");
  auto trace = test::trace_lines(logs);
  EXPECT_EQ(trace, (std::vector<std::string>{"probe: enter mode=ok", "probe: exit success=true",
                                             "probe: enter mode=fail",
                                             "probe: exit success=false"}));
}

TEST_F(RpaPluginTest, BodyThatThrowsAnswersInternalAndTheNextCallWorks) {
  testing::LogCapture logs;
  ASSERT_EQ(call("create_session", {{"sessionId", "s"}}).text, "null");
  auto failed = call("probe", {{"sessionId", "s"}, {"mode", "throw"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text,
            R"({"message":"Internal error: Task join error: task failed: body exploded",)"
            R"("error_code":"RPA_INTERNAL"})");
  EXPECT_FALSE(logs.contains("probe: exit"));
  // Nothing was left locked or broken.
  EXPECT_EQ(call("probe", {{"sessionId", "s"}, {"mode", "ok"}}).text,
            R"({"ran":true,"mainThread":true})");
  EXPECT_EQ(call("destroy_session", {{"sessionId", "s"}}).text, "null");
}

TEST_F(RpaPluginTest, ExitDropsTheSessionOnlyWhenItsLockIsFree) {
  auto& sim = sim_;
  ASSERT_EQ(call("create_session", {{"sessionId", "s"}}).text, "null");
  {
    auto guard = state()->session.lock_blocking();
    auto root = *(*sim.accessibility->connect())->root();
    (*guard)->handles.insert_all(state()->element_handles, {StoredElement{std::nullopt, root}});
  }
  ASSERT_EQ(sim.accessibility->live_references(), 1);

  testing::LogCapture logs;
  {
    auto held = state()->session.lock_blocking();  // a command holds the lock
    rpa_on_event(run_->app(), shell::run_events::Exit{0});
  }
  EXPECT_TRUE(logs.contains("App exiting, cleaning up RPA sessions"));
  EXPECT_TRUE(logs.contains("Could not acquire lock during exit — cleanup skipped"));
  EXPECT_TRUE(state()->session.try_lock().value()->has_value());
  EXPECT_EQ(sim.accessibility->live_references(), 1);

  logs.clear();
  rpa_on_event(run_->app(), shell::run_events::Exit{0});
  EXPECT_FALSE(logs.contains("cleanup skipped"));
  EXPECT_FALSE(state()->session.try_lock().value()->has_value());
  EXPECT_EQ(sim.accessibility->live_references(), 0);
}

TEST_F(RpaPluginTest, AnswersEveryCommandOfItsTable) {
  auto plugin = rpa_plugin_builder(sim_.platform());
  std::vector<std::string> table;
  for (const auto& spec : kRpaCommands) table.emplace_back(spec.name);
  EXPECT_EQ(plugin->command_names(), table);
}

}  // namespace
}  // namespace tavio::rpa
