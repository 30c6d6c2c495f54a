// The setup step on the headless backend: launch links and later links reach the sign-in
// entry without their queries being logged, a missing main window stops no other step, and
// closing the main window ends the program the way a user's close does.

#include "app/lib/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/lib/run.h"
#include "app/lib/startup_test_support.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/utils/window_state.h"
#include "base/log.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/plugins/deep_link.h"
#include "shell/testing_support/test_app.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

// Part of each code in the first test's links, with a digit added, so one search of the log finds
// s3cretCode1, s3cretCode2 and s3cretCode3 alike.
constexpr const char* kSecret = "s3cretCode";

// Collects the links that reach the sign-in entry. The handler built in start() holds a reference
// to it, so a test declares it before the Started value and it outlives the program.
struct SignInDouble {
  std::mutex mutex;
  std::vector<std::string> urls;
  // Returns a copy made under the lock, so a test compares a fixed snapshot while the handler may
  // still append.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return urls;
  }
};

// The sign-in plugin's exit hook double: what the last ExitRequested carried.
class ExitObserver final : public shell::Plugin {
 public:
  explicit ExitObserver(std::optional<std::optional<int>>& requested) : requested_(requested) {}
  std::string_view name() const override { return "exit-observer"; }
  bool on_command(shell::Call&) override { return false; }
  std::vector<std::string> command_names() const override { return {}; }
  void on_run_event(const shell::AppHandle&, const shell::RunEvent& event) override {
    // For other events get_if gives null and the stored value stays as it was; a further
    // ExitRequested overwrites the earlier one.
    if (auto* r = std::get_if<shell::run_events::ExitRequested>(&event)) requested_ = r->code;
  }

 private:
  // Two levels of optional tell three cases apart: outer empty means no exit was requested, outer
  // set with inner empty means an exit without a code, and both set means an exit with that code.
  // It is a reference because the builder takes ownership of the plugin while the test reads the
  // result.
  std::optional<std::optional<int>>& requested_;
};

// backend does not own anything: the object belongs to the app that run holds, so it is for use
// while run exists.
struct Started {
  std::unique_ptr<shell::HeadlessRun> run;
  shell::HeadlessBackend* backend = nullptr;
};

// Adds the taviovelmar scheme to the test context. Links with that scheme count as the program's
// own; others among the arguments are passed over.
shell::Context context_with(std::vector<shell::WindowConfig> windows) {
  auto context = shell::test::context(std::move(windows));
  context.deep_link = {"tavio-handler", {"taviovelmar"}};
  return context;
}

// Builds the program with a recording sign-in handler and puts it on a headless run. args starts
// with the program name, as argv does. With exit_requested null no observer is added.
Started start(shell::Context context, std::vector<std::string> args, SignInDouble& sign_in,
              std::optional<std::optional<int>>* exit_requested = nullptr) {
  auto parts = test::startup_parts();
  // The hand-over to an already running instance is off, so the links in args are handled by this
  // program.
  parts.single_instance = false;
  parts.args = std::move(args);
  // The empty return value is success, so the program sees each link as accepted. The lock pairs
  // with the one in seen().
  parts.handlers.sign_in = [&sign_in](const shell::AppHandle&,
                                      const std::string& url) -> std::expected<void, std::string> {
    std::lock_guard lock(sign_in.mutex);
    sign_in.urls.push_back(url);
    return {};
  };
  auto builder = make_app_builder(std::move(parts));
  if (exit_requested) builder.plugin(std::make_unique<ExitObserver>(*exit_requested));
  auto backend = std::make_unique<shell::HeadlessBackend>();
  Started started;
  // The plain pointer has to be taken here, because build() receives the unique_ptr by move and
  // leaves this one empty.
  started.backend = backend.get();
  auto app = builder.build(std::move(context), std::move(backend));
  EXPECT_TRUE(app.has_value()) << app.error().message();
  started.run = std::make_unique<shell::HeadlessRun>(std::move(*app), *started.backend);
  return started;
}

TEST(Setup, LaunchLinksAndLaterLinksReachTheSignInEntryInOrder) {
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs("info");
  SignInDouble sign_in;
  const std::string first = std::string("taviovelmar://auth/callback?code=") + kSecret + "1";
  const std::string second = std::string("taviovelmar://auth/callback?code=") + kSecret + "2";
  // Of the four arguments the program name and the https address are no links of this program,
  // which leaves two, matching the "2 URLs" in the expected log.
  auto started = start(context_with({shell::test::window("main")}),
                       {"tavio", first, "https://example.com/x", second}, sign_in);
  ASSERT_TRUE(started.run->ready());

  EXPECT_EQ(sign_in.seen(), (std::vector<std::string>{first, second}));
  auto app_lines = logs.messages_for("app");
  const std::vector<std::string> launch = {
      "[deep_link] get_current() returned 2 URLs",
      "[deep_link] get_current URL: taviovelmar://auth/callback",
      "[deep_link] get_current URL: taviovelmar://auth/callback"};
  // std::search finds the three lines only as an unbroken run in this order, so another app line
  // between them would fail the test. Both links print alike because everything from the question
  // mark on is cut.
  EXPECT_NE(std::search(app_lines.begin(), app_lines.end(), launch.begin(), launch.end()),
            app_lines.end());

  // A link arriving while the program runs.
  const std::string later = std::string("taviovelmar://auth/callback?code=") + kSecret + "3";
  ASSERT_TRUE(started.run->app().emit(shell::kNewUrlEvent, nlohmann::json::array({later})));
  // An empty task run synchronously serves as a barrier: when it returns, the main thread has
  // dealt with the link event queued before it, and seen() can be read without a wait.
  ASSERT_TRUE(started.run->app().run_on_main_thread_sync([] {}));
  EXPECT_EQ(sign_in.seen(), (std::vector<std::string>{first, second, later}));
  EXPECT_TRUE(logs.contains("[deep_link] on_open_url triggered with 1 URLs"));
  EXPECT_EQ(logs.first_mention(kSecret), std::nullopt);
  // The run ends before the sinks are cleared, so lines logged during shutdown still find them in
  // place.
  started.run.reset();
  tavio::log::clear_sinks();
}

TEST(Setup, AMissingMainWindowStopsNoOtherStep) {
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs("info");
  SignInDouble sign_in;
  const std::string link = "taviovelmar://auth/callback?code=1";
  // The only window is called "other", so the lookup of "main" during setup comes back empty.
  auto started = start(context_with({shell::test::window("other")}), {"tavio", link}, sign_in);
  ASSERT_TRUE(started.run->ready());
  EXPECT_TRUE(logs.contains("Main window not found during setup"));
  EXPECT_EQ(sign_in.seen(), std::vector<std::string>{link});
  ASSERT_TRUE(started.run->app().emit(shell::kNewUrlEvent, nlohmann::json::array({link})));
  ASSERT_TRUE(started.run->app().run_on_main_thread_sync([] {}));
  // The same link counts twice, once from the arguments and once from the event: repeated links
  // are not merged.
  EXPECT_EQ(sign_in.seen().size(), 2u);
  started.run.reset();
  tavio::log::clear_sinks();
}

TEST(Setup, ClosingTheMainWindowEndsTheProgramAsAUserCloseDoes) {
  tavio::testing::TempHome home;
  SignInDouble sign_in;
  std::optional<std::optional<int>> exit_requested;
  // The hidden auxiliary window alone would keep the program running.
  auto started =
      start(context_with({shell::test::window("main"), shell::test::window("overlay", false)}),
            {"tavio"}, sign_in, &exit_requested);
  ASSERT_TRUE(started.run->ready());
  ASSERT_TRUE(started.backend->user_close("main"));
  // wait_exit returns once the program has ended, so exit_requested is read after its last write.
  EXPECT_EQ(started.run->wait_exit(), 0);
  // No code: plugins see the exit a user asked for, not a programmatic one.
  ASSERT_TRUE(exit_requested.has_value());
  EXPECT_EQ(*exit_requested, std::nullopt);
  // The main window's geometry was saved when it closed.
  EXPECT_TRUE(std::filesystem::exists(window_state_path()));
  tavio::log::clear_sinks();
}

// The device store's place: the per-application local data folder of the test context.
std::filesystem::path store_folder(const tavio::testing::TempHome& home) {
  // The tests place files here before start-up, so the path has to match the one the program works
  // out from the test context's identifier.
  return home.data_home() / "com.Tavio.test" / "Tavio_data" / "quorvelle";
}

TEST(Setup, OpensTheDeviceStoreRegistersItsStateAndCleansItsTemporaryFolder) {
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs("info");
  const auto store = store_folder(home);
  std::filesystem::create_directories(store / "temp" / "user-1" / "SN1");
  // A file two folders deep makes the temp folder non-empty, so removing it has to be recursive.
  std::ofstream(store / "temp" / "user-1" / "SN1" / "partial.mp3") << "x";
  SignInDouble sign_in;
  auto started = start(context_with({shell::test::window("main")}), {"tavio"}, sign_in);
  ASSERT_TRUE(started.run->ready());

  // try_state gives null for a state that was not registered, so this shows that the opened store
  // was handed to the app.
  EXPECT_NE(started.run->app().try_state<quorvelle::QuorvelleSyncState>(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(store / "sync_tracking.db"));
  EXPECT_FALSE(std::filesystem::exists(store / "temp"));
  auto app_lines = logs.messages_for("app");
  const std::vector<std::string> in_order = {"[quorvelle] Sync tracking database initialized",
                                             "[quorvelle] Temp directory cleaned"};
  // The two lines must be neighbours in this order: the database is opened first, then the temp
  // folder is cleaned.
  EXPECT_NE(std::search(app_lines.begin(), app_lines.end(), in_order.begin(), in_order.end()),
            app_lines.end());
  started.run.reset();
  tavio::log::clear_sinks();
}

TEST(Setup, AStoreThatDoesNotOpenLeavesAMarkerAndTheRestOfStartUpRuns) {
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs("info");
  const auto store = store_folder(home);
  std::filesystem::create_directories(store / "sync_tracking.db");  // a folder where the file goes
  std::filesystem::create_directories(store / "temp");
  SignInDouble sign_in;
  const std::string link = "taviovelmar://auth/callback?code=1";
  auto started = start(context_with({shell::test::window("main")}), {"tavio", link}, sign_in);
  ASSERT_TRUE(started.run->ready());

  // With no store there is no registered state, so code that asks for it has to cope with null.
  EXPECT_EQ(started.run->app().try_state<quorvelle::QuorvelleSyncState>(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(store / "migration_failure.json"));
  EXPECT_TRUE(logs.contains("[quorvelle] Failed to initialize sync tracking DB"));
  // Cleaning does not depend on the store having opened: the folder goes although the database
  // failed.
  EXPECT_FALSE(std::filesystem::exists(store / "temp"));
  EXPECT_TRUE(logs.contains("[quorvelle] Temp directory cleaned"));
  EXPECT_EQ(sign_in.seen(), std::vector<std::string>{link});
  started.run.reset();
  tavio::log::clear_sinks();
}

TEST(Setup, WithoutADataFolderTheStoreStepsAreSkippedSilently) {
  // HOME and XDG_DATA_HOME are removed after TempHome is set up, since either one would be enough
  // to work out a data folder.
  tavio::testing::TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  tavio::testing::LogCapture logs("info");
  SignInDouble sign_in;
  auto started = start(context_with({shell::test::window("main")}), {"tavio"}, sign_in);
  ASSERT_TRUE(started.run->ready());
  EXPECT_EQ(started.run->app().try_state<quorvelle::QuorvelleSyncState>(), nullptr);
  // The tag alone is searched for, so a success line and a failure line would both fail the test.
  EXPECT_FALSE(logs.contains("[quorvelle]"));
  started.run.reset();
  tavio::log::clear_sinks();
}

}  // namespace
}  // namespace tavio::app
