// The application's life on the headless backend: building, plugins, state, IPC admission and
// dispatch, events, exit.

#include "shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/app_core.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/plugins/process.h"
#include "shell/testing_support/test_app.h"
#include "shell/window.h"

namespace tavio::shell {
namespace {

using nlohmann::json;
using test::answer;
using test::payload;

// State type for the managed-state tests; its value tells which of several registered instances a
// lookup returned.
struct Config {
  int value = 0;
};

// A plugin whose three commands end a call in three ways: answered inside the handler, dropped
// without an answer, and answered later from another thread. With name "Ada" called from window
// "main", hello resolves to "Hello, Ada from main".
std::unique_ptr<Plugin> greeter() {
  return PluginBuilder("greeter")
      .command("hello",
               [](Call call) {
                 auto name = call.arg<std::string>("name");
                 // An argument that cannot be read rejects the call with the reader's error. The
                 // cast to void lets the lambda reject and return in one statement.
                 if (!name) return (void)call.reject(name.error());
                 call.resolve("Hello, " + *name + " from " + call.window_label);
               })
      .command("forget", [](Call) {})  // drops the call unanswered
      .command("later",
               [](Call call) {
                 // The call is moved into the thread, so the handler returns first and the answer
                 // comes from a thread that is not the loop's.
                 std::thread([call = std::move(call)] { call.resolve("late"); }).detach();
               })
      .build();
}

// Builds an app on a headless backend and starts it. Check that run is set before relying on it: a
// failed build records a test failure and leaves run null.
struct Fixture {
  explicit Fixture(Context context, Builder builder = Builder(),
                   RunEventHandler on_run_event = {}) {
    auto backend_owned = std::make_unique<HeadlessBackend>();
    // The raw pointer is taken before ownership moves into the app, because tests still need to
    // drive the backend. It is borrowed: use it only while run, which receives the app, is alive.
    backend = backend_owned.get();
    auto app = builder.build(std::move(context), std::move(backend_owned));
    if (!app) {
      // ADD_FAILURE is used because the ASSERT macros return from the function, which a
      // constructor does not allow.
      ADD_FAILURE() << app.error().message();
      return;
    }
    run = std::make_unique<HeadlessRun>(std::move(*app), *backend, std::move(on_run_event));
  }
  HeadlessBackend* backend = nullptr;
  std::unique_ptr<HeadlessRun> run;
};

// Each setup appends its plugin's name and looks up Config, so a single build checks both the
// order of the setups and that state is in place before the first of them.
TEST(Builder, SetsUpPluginsInRegistrationOrderWithStateAlreadyManaged) {
  std::vector<std::string> order;
  bool state_seen_by_all = true;
  Builder builder;
  for (std::string name : {"single", "bridge", "links", "last"}) {
    // The name is captured by value because the setup runs inside build, after the loop variable
    // is gone; the log and the flag outlive the build and are captured by reference.
    builder.plugin(PluginBuilder(name)
                       .setup([&, name](const AppHandle& app) -> Result<> {
                         order.push_back(name);
                         state_seen_by_all =
                             state_seen_by_all && app.try_state<Config>() != nullptr;
                         return {};
                       })
                       .build());
  }
  // State is handed over after the plugins on purpose: it must still be visible in every setup,
  // whatever the order of the builder calls.
  builder.manage(std::make_shared<Config>(Config{7}));
  auto app = builder.build(test::context({}), std::make_unique<HeadlessBackend>());
  ASSERT_TRUE(app.has_value()) << app.error().message();
  EXPECT_EQ(order, (std::vector<std::string>{"single", "bridge", "links", "last"}));
  EXPECT_TRUE(state_seen_by_all);
}

// The names are only judged when build runs, so each case expects a failed build, not a failed
// plugin call. "window" and "event" are refused because built-in command groups already answer to
// them.
TEST(Builder, RefusesPluginNamesItCannotRoute) {
  struct Case {
    std::vector<std::string> names;
    const char* why;
  };
  for (const auto& c : std::vector<Case>{{{"Upper"}, "upper case"},
                                         {{"has space"}, "blank"},
                                         {{""}, "empty"},
                                         {{"window"}, "a built-in group"},
                                         {{"event"}, "a built-in group"},
                                         {{"twice", "twice"}, "duplicate"}}) {
    // A fresh builder per case keeps one case's names from failing the next; only the "twice" case
    // registers two plugins together.
    Builder builder;
    for (const auto& n : c.names) builder.plugin(PluginBuilder(n).build());
    auto app = builder.build(test::context({}), std::make_unique<HeadlessBackend>());
    EXPECT_FALSE(app.has_value()) << c.why;
  }
}

// A setup error stops the build at that plugin. The error text must survive into the build's own
// message, which is searched for it and not compared whole, so added context does not break the
// test.
TEST(Builder, PluginSetupFailureFailsTheBuildAndLaterPluginsNeverRun) {
  bool later_ran = false;
  auto app = Builder()
                 .plugin(PluginBuilder("broken")
                             .setup([](const AppHandle&) -> Result<> {
                               return shell_error(ErrorKind::io, "disk on fire");
                             })
                             .build())
                 .plugin(PluginBuilder("after")
                             .setup([&](const AppHandle&) -> Result<> {
                               later_ran = true;
                               return {};
                             })
                             .build())
                 .build(test::context({}), std::make_unique<HeadlessBackend>());
  ASSERT_FALSE(app.has_value());
  EXPECT_NE(app.error().message().find("disk on fire"), std::string::npos);
  EXPECT_FALSE(later_ran);
}

// Three Configs are offered, 1 and 2 through the builder and 3 through the running app. Lookup
// must give 1, and the late manage call returns false; a double, a type not yet held, is accepted.
TEST(ManagedState, FirstValueOfATypeWinsAndIsReachableFromAnyThread) {
  Builder builder;
  builder.manage(std::make_shared<Config>(Config{1}));
  builder.manage(std::make_shared<Config>(Config{2}));
  Fixture f(test::context({test::window("main")}), std::move(builder));
  auto app = f.run->app();
  EXPECT_FALSE(app.manage(std::make_shared<Config>(Config{3})));
  EXPECT_TRUE(app.manage(std::make_shared<double>(2.5)));

  std::shared_ptr<Config> seen;
  // Starts out non-null, so the null seen at the end proves that the lookup really ran and found
  // no string.
  std::shared_ptr<std::string> missing = std::make_shared<std::string>("set");
  // Joining before the checks makes the thread's writes to both pointers visible here without a
  // lock.
  std::thread([&] {
    seen = app.try_state<Config>();
    missing = app.try_state<std::string>();
  }).join();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->value, 1);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(*app.state<double>(), 2.5);
}

// One shared log takes entries from the page factories, the setup and the run-event handler, so
// comparing it with a single list checks the order across all three sources.
TEST(Run, CreatesWindowsInListOrderThenRunsSetupThenReportsReady) {
  std::vector<std::string> order;
  std::mutex mutex;
  // The lock lets entries come from whichever thread runs a callback.
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  auto backend = std::make_unique<HeadlessBackend>();
  for (std::string label : {"dictation-widget", "overlay", "recording-toolbar", "main"}) {
    // The factory is called when the window's page is made, which makes it a marker for window
    // creation. The label is copied because the loop variable does not live that long.
    backend->set_page_factory(label, [&, label](const WindowConfig& config) {
      note("window " + label);
      return std::make_shared<HeadlessPage>(config.label, "tavio://localhost/");
    });
  }
  auto* headless = backend.get();
  bool main_existed_in_setup = false;
  auto app =
      Builder()
          .setup([&](const AppHandle& app) -> SetupResult {
            // Setup code may look up the configured windows, so they have to exist by the time it
            // runs.
            main_existed_in_setup = app.get_window("main").has_value();
            note("setup");
            return {};
          })
          .build(test::context({test::window("dictation-widget", false),
                                test::window("overlay", false),
                                test::window("recording-toolbar", false), test::window("main")}),
                 std::move(backend));
  ASSERT_TRUE(app.has_value());
  HeadlessRun run(std::move(*app), *headless, [&](const AppHandle&, const RunEvent& e) {
    if (std::holds_alternative<run_events::Ready>(e)) note("ready");
  });
  EXPECT_TRUE(main_existed_in_setup);
  EXPECT_EQ(order, (std::vector<std::string>{"window dictation-widget", "window overlay",
                                             "window recording-toolbar", "window main", "setup",
                                             "ready"}));
  // The false passed to test::window makes a window start hidden; the three helper windows use it
  // and main does not.
  EXPECT_TRUE(headless->window_state("main")->visible);
  EXPECT_FALSE(headless->window_state("overlay")->visible);
}

// Here run is called directly on the test's thread, without HeadlessRun, because the returned exit
// code is what is being checked. A failed setup is not a failed build: build still succeeds.
TEST(Run, FailingSetupEndsTheRunWithCode101BeforeReady) {
  bool ready = false;
  auto app =
      Builder()
          .setup([](const AppHandle&) -> SetupResult { return std::unexpected("no config"); })
          .build(test::context({test::window("main")}), std::make_unique<HeadlessBackend>());
  ASSERT_TRUE(app.has_value());
  int code = app->run([&](const AppHandle&, const RunEvent& e) {
    // Or-ing with the old value keeps the flag set if other events follow Ready.
    ready = ready || std::holds_alternative<run_events::Ready>(e);
  });
  EXPECT_EQ(code, kSetupFailedExitCode);
  EXPECT_FALSE(ready);
}

// The handler is offered each bare name and returns whether it took the call. Returning false
// without answering makes the page receive "Command nope not found" for the name nope.
TEST(Ipc, BareNamesGoToTheInvokeHandlerAndUnknownNamesAreNotFound) {
  std::vector<std::string> seen;
  Builder builder;
  builder.invoke_handler([&](Call& call) {
    // Recorded before the name is compared, so the log also shows the window label that reached
    // the handler.
    seen.push_back(call.command + "@" + call.window_label);
    if (call.command != "get_cpu_architecture") return false;
    call.resolve({{"arch", "x86_64"}});
    return true;
  });
  Fixture f(test::context({test::window("main")}), std::move(builder));
  auto page = f.run->page("main");

  auto known = answer(page->invoke("get_cpu_architecture"));
  EXPECT_TRUE(known.ok);
  EXPECT_EQ(payload(known), json({{"arch", "x86_64"}}));
  // Near misses show that names are compared exactly: a capital letter, a trailing space and an
  // added letter each give an unknown command.
  for (std::string name :
       {"Get_cpu_architecture", "get_cpu_architecture ", "get_cpu_architectures", "nope"}) {
    auto unknown = answer(page->invoke(name));
    EXPECT_FALSE(unknown.ok) << name;
    EXPECT_EQ(payload(unknown), json("Command " + name + " not found"));
  }
  EXPECT_EQ(seen.front(), "get_cpu_architecture@main");
}

// A grant pairs one command with one window. The grant is checked before the command is looked up,
// so an ungranted command gives the ACL text even if it exists, and "not found" appears only for
// granted names.
TEST(Ipc, PluginCommandsNeedAGrantForTheCallingWindow) {
  Builder builder;
  builder.plugin(greeter());
  bool handler_saw_plugin_call = false;
  builder.invoke_handler([&](Call&) {
    handler_saw_plugin_call = true;
    return false;
  });
  // Two of the grants name a command and a plugin that do not exist, the only way to get past the
  // ACL and reach the "not found" answers.
  Fixture f(test::context({test::window("main"), test::window("overlay")},
                          {{"plugin:greeter|hello", "main"},
                           {"plugin:greeter|missing", "main"},
                           {"plugin:nobody|hello", "main"}}),
            std::move(builder));
  struct Case {
    const char* window;
    const char* cmd;
    bool ok;
    json expected;
  };
  // hello is granted to main only, so the same call succeeds there and is refused from overlay.
  // forget exists but has no grant. "plugin:greeter" names no command, yet its prefix still sends
  // it to the ACL and not to the invoke handler.
  for (const auto& c : std::vector<Case>{
           {"main", "plugin:greeter|hello", true, "Hello, Ada from main"},
           {"overlay", "plugin:greeter|hello", false,
            "Command plugin:greeter|hello not allowed by ACL"},
           {"main", "plugin:greeter|forget", false,
            "Command plugin:greeter|forget not allowed by ACL"},
           {"main", "plugin:greeter|missing", false, "Command plugin:greeter|missing not found"},
           {"main", "plugin:nobody|hello", false, "Command plugin:nobody|hello not found"},
           {"main", "plugin:greeter", false, "Command plugin:greeter not allowed by ACL"},
       }) {
    auto reply = answer(f.run->page(c.window)->invoke(c.cmd, {{"name", "Ada"}}));
    EXPECT_EQ(reply.ok, c.ok) << c.window << " " << c.cmd;
    EXPECT_EQ(payload(reply), c.expected) << c.window << " " << c.cmd;
  }
  // Plugin calls that fail must not fall through to the application's own handler.
  EXPECT_FALSE(handler_saw_plugin_call);
}

// The origin is checked before anything else: even a granted plugin command and a bare command the
// handler would accept are refused with the same text.
TEST(Ipc, PagesOutsideTheApplicationsOriginAreRefusedEveryCommand) {
  std::atomic<int> handled{0};
  Builder builder;
  builder.plugin(greeter()).invoke_handler([&](Call& call) {
    // Counts calls that got as far as the handler; it has to stay at zero until the page is back
    // on the application's origin.
    ++handled;
    call.resolve(nullptr);
    return true;
  });
  Fixture f(test::context({test::window("main")}, {{"plugin:greeter|hello", "main"}}),
            std::move(builder));
  auto page = f.run->page("main");
  // Several of these only resemble the real origin: a longer host name, the real host placed
  // before an @ as user info, an added port, or the right host under another scheme. A prefix
  // comparison of the URL would let some of them in.
  for (std::string origin :
       {"https://evil.example/", "tavio://localhost.evil.example/", "tavio://localhost@evil/",
        "tavio://localhost:8080/", "asset://localhost/", "about:blank", ""}) {
    page->set_url(origin);
    for (std::string cmd : {"get_cpu_architecture", "plugin:greeter|hello"}) {
      auto reply = answer(page->invoke(cmd, {{"name", "x"}}));
      EXPECT_FALSE(reply.ok) << origin << " " << cmd;
      EXPECT_EQ(payload(reply), json(kForeignOriginText)) << origin << " " << cmd;
    }
  }
  EXPECT_EQ(handled.load(), 0);
  // Path, query and fragment are not part of the origin, so this page is accepted again. It also
  // shows that the earlier refusals came from the URL and not from the handler.
  page->set_url("tavio://localhost/index.html?x#y");
  EXPECT_TRUE(answer(page->invoke("get_cpu_architecture")).ok);
}

// A page waits for an answer to each invoke, so a call destroyed unanswered must be rejected on
// its behalf; the text names the command. The second half checks that resolving from a detached
// thread reaches the page too.
TEST(Ipc, EveryCallIsAnsweredOnceEvenWhenItsResolverIsDroppedOrAnsweredFromAnotherThread) {
  Builder builder;
  builder.plugin(greeter());
  Fixture f(test::context({test::window("main")},
                          {{"plugin:greeter|forget", "main"}, {"plugin:greeter|later", "main"}}),
            std::move(builder));
  auto page = f.run->page("main");
  auto dropped = answer(page->invoke("plugin:greeter|forget"));
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(payload(dropped), json(Resolver::dropped_text("plugin:greeter|forget")));
  auto late = answer(page->invoke("plugin:greeter|later"));
  EXPECT_TRUE(late.ok);
  EXPECT_EQ(payload(late), json("late"));
}

// The command runs on the main thread and makes window calls that need that same thread. They must
// run in place: queueing them and waiting would block the thread that has to carry them out.
TEST(Ipc, ASynchronousCommandCanUseWindowsWithoutDeadlocking) {
  Builder builder;
  builder.plugin(PluginBuilder("chrome")
                     .command("shrink",
                              [](Call call) {
                                auto window = call.app.get_window(call.window_label);
                                EXPECT_TRUE(call.app.is_main_thread());
                                auto done = window->set_size(LogicalSize{600, 500});
                                auto size = window->inner_size();
                                // Answers 600 only if both the resize and the size query succeed,
                                // so either failure shows up as "failed".
                                call.resolve(done && size ? json(size->width) : json("failed"));
                              })
                     .build());
  Fixture f(test::context({test::window("main")}, {{"plugin:chrome|shrink", "main"}}),
            std::move(builder));
  auto reply = answer(f.run->page("main")->invoke("plugin:chrome|shrink"));
  EXPECT_EQ(payload(reply), json(600));
}

// The page and a native listener hear the same 300 numbered events, emitted from a thread other
// than the loop's. Each side must get all of them in order.
TEST(Events, ReachPagesAndNativeListenersInEmitOrder) {
  std::vector<int> native;
  std::mutex mutex;
  Fixture f(test::context({test::window("main")}, {{"plugin:event|listen", "main"}}));
  auto app = f.run->app();
  auto page = f.run->page("main");
  ASSERT_TRUE(answer(page->listen("tick")).ok);
  ASSERT_TRUE(app.listen("tick", [&](const Event& e) {
    std::lock_guard lock(mutex);
    native.push_back(e.payload.get<int>());
  }));
  constexpr int kCount = 300;
  std::thread emitter([&] {
    // A failing ASSERT leaves only this lambda, so the main test would go on and then fail while
    // waiting for the missing events.
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(app.emit("tick", i));
  });
  emitter.join();
  ASSERT_TRUE(page->wait_for_events(kCount, std::chrono::seconds(10)));
  ASSERT_TRUE(app.run_on_main_thread_sync([] {}));  // the last delivery has finished
  auto events = page->events();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(events[i].payload, json(i));
  std::lock_guard lock(mutex);
  // The count is asserted first because the loop below indexes up to it.
  ASSERT_EQ(native.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(native[i], i);
}

// Two emits, one addressed to the widget and one to all. The widget's page gets both and main's
// page only the second; the listener without a target counts 2, the one bound to main counts 1.
TEST(Events, EmitToReachesOnlyTheNamedWindowAndListenersForIt) {
  std::atomic<int> any{0}, for_main{0};
  Fixture f(test::context(
      {test::window("main"), test::window("dictation-widget")},
      {{"plugin:event|listen", "main"}, {"plugin:event|listen", "dictation-widget"}}));
  auto app = f.run->app();
  auto main = f.run->page("main");
  auto widget = f.run->page("dictation-widget");
  ASSERT_TRUE(answer(main->listen("dictation:result")).ok);
  ASSERT_TRUE(answer(widget->listen("dictation:result")).ok);
  ASSERT_TRUE(app.listen("dictation:result", [&](const Event&) { ++any; }));
  // The third argument binds this native listener to main, so the event addressed to the widget
  // must pass it by.
  ASSERT_TRUE(app.listen(
      "dictation:result", [&](const Event&) { ++for_main; }, "main"));

  // The addressed event goes first, so if it leaked to main it would arrive there ahead of "to
  // all" and break the checks on main's list.
  ASSERT_TRUE(app.emit_to("dictation-widget", "dictation:result", "to widget"));
  ASSERT_TRUE(app.emit("dictation:result", "to all"));
  ASSERT_TRUE(widget->wait_for_events(2, std::chrono::seconds(10)));
  ASSERT_TRUE(main->wait_for_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(widget->events()[0].payload, json("to widget"));
  EXPECT_EQ(widget->events()[1].payload, json("to all"));
  ASSERT_EQ(main->events().size(), 1u);
  EXPECT_EQ(main->events()[0].payload, json("to all"));
  // Waiting for the pages does not cover the native listeners; a round trip through the loop lets
  // their deliveries finish before the counters are read.
  ASSERT_TRUE(app.run_on_main_thread_sync([] {}));
  EXPECT_EQ(any.load(), 2);
  EXPECT_EQ(for_main.load(), 1);
}

// Pages reach the event system through plugin:event commands, and each one needs its own grant:
// main may listen, unlisten, emit and emit_to, while overlay may only listen.
TEST(Events, PagesEmitToOthersAndStopListening) {
  std::atomic<int> native{0};
  Fixture f(test::context({test::window("main"), test::window("overlay")},
                          {{"plugin:event|listen", "main"},
                           {"plugin:event|unlisten", "main"},
                           {"plugin:event|listen", "overlay"},
                           {"plugin:event|emit", "main"},
                           {"plugin:event|emit_to", "main"}}));
  auto main = f.run->page("main");
  auto overlay = f.run->page("overlay");
  ASSERT_TRUE(f.run->app().listen("overlay-shown", [&](const Event& e) {
    // Counts only the payload of the first emit, so the later one carrying 2 cannot change the
    // result.
    if (e.payload == json({{"by", "main"}})) ++native;
  }));
  // The answer to listen carries the listener's id, which unlisten needs further down; it is kept
  // for that reason.
  auto listener = answer(main->listen("overlay-shown"));
  ASSERT_TRUE(answer(overlay->listen("overlay-shown")).ok);
  ASSERT_TRUE(answer(main->invoke("plugin:event|emit",
                                  {{"event", "overlay-shown"}, {"payload", {{"by", "main"}}}}))
                  .ok);
  ASSERT_TRUE(overlay->wait_for_events(1, std::chrono::seconds(10)));
  ASSERT_TRUE(main->wait_for_events(1, std::chrono::seconds(10)));

  ASSERT_TRUE(answer(main->invoke("plugin:event|unlisten",
                                  {{"event", "overlay-shown"}, {"eventId", payload(listener)}}))
                  .ok);
  // Sent after main has stopped listening and addressed to overlay alone, so main's list must stay
  // at one event.
  ASSERT_TRUE(answer(main->invoke("plugin:event|emit_to", {{"target", {{"label", "overlay"}}},
                                                           {"event", "overlay-shown"},
                                                           {"payload", 2}}))
                  .ok);
  ASSERT_TRUE(overlay->wait_for_events(2, std::chrono::seconds(10)));
  EXPECT_EQ(overlay->events()[1].payload, json(2));
  // Lets deliveries still on the loop finish, so that the unchanged count on main is not just an
  // early look.
  ASSERT_TRUE(f.run->app().run_on_main_thread_sync([] {}));
  EXPECT_EQ(main->events().size(), 1u);
  EXPECT_EQ(native.load(), 1);
  // The overlay may listen but not emit.
  auto refused = answer(overlay->invoke("plugin:event|emit", {{"event", "x"}}));
  EXPECT_EQ(payload(refused), json("Command plugin:event|emit not allowed by ACL"));
}

// The same name rule holds at three entrances: native emit, native listen and a page's listen
// command. The page has the listen grant, so its refusal comes from the name and not from the ACL.
TEST(Events, NamesAreCheckedBeforeAnythingIsSent) {
  Fixture f(test::context({test::window("main")}, {{"plugin:event|listen", "main"}}));
  auto app = f.run->app();
  for (std::string good :
       {"quorvelle:state_changed", "deep-link://new-url", "AUDIO_LEVELS", "a-b_c/d:E9"}) {
    EXPECT_TRUE(app.emit(good, nullptr).has_value()) << good;
  }
  // A blank, a dot, a semicolon and a non-ASCII letter are refused; the good names above get by
  // with letters, digits, dash, underscore, slash and colon.
  for (std::string bad : {"", "has space", "dot.ted", "caf\xc3\xa9", "semi;colon"}) {
    auto sent = app.emit(bad, nullptr);
    ASSERT_FALSE(sent.has_value()) << bad;
    EXPECT_EQ(sent.error().kind, ErrorKind::invalid_event_name);
    EXPECT_FALSE(app.listen(bad, [](const Event&) {}).has_value()) << bad;
    EXPECT_FALSE(
        answer(f.run->page("main")->invoke("plugin:event|listen", {{"event", bad}, {"handler", 1}}))
            .ok);
  }
}

// Two exits: the first is vetoed by the run-event handler, the second goes through. Exit must
// reach the plugin's hook only for the second, with that exit's code.
TEST(Exit, ExitRequestedCanBePreventedAndExitReachesPluginHooks) {
  std::atomic<int> requests{0};
  // Starts at -1, a code neither exit uses, so an unchanged value means that no Exit event has
  // arrived.
  std::atomic<int> plugin_exit_code{-1};
  Builder builder;
  builder.plugin(PluginBuilder("auth0")
                     .on_run_event([&](const AppHandle&, const RunEvent& e) {
                       if (auto* exit = std::get_if<run_events::Exit>(&e))
                         plugin_exit_code = exit->code;
                     })
                     .build());
  Fixture f(test::context({test::window("main")}), std::move(builder),
            [&](const AppHandle&, const RunEvent& e) {
              if (auto* r = std::get_if<run_events::ExitRequested>(&e)) {
                // Only the first request is prevented; the counter lets the second through,
                // without which wait_exit would have nothing to wait for.
                if (++requests == 1) {
                  EXPECT_EQ(r->code, 3);
                  r->prevent();
                }
              }
            });
  auto app = f.run->app();
  app.exit(3);
  // Still running: a round trip through the loop works after the prevented exit.
  ASSERT_TRUE(app.run_on_main_thread_sync([] {}));
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(plugin_exit_code.load(), -1);

  app.exit(4);
  EXPECT_EQ(f.run->wait_exit(), 4);
  EXPECT_EQ(plugin_exit_code.load(), 4);
  // The handle outlives the loop: after the exit, posting work returns an error and a window
  // lookup finds nothing.
  EXPECT_FALSE(app.run_on_main_thread([] {}).has_value());
  EXPECT_EQ(app.get_window("main"), std::nullopt);
}

// A synchronous round trip waits for a task on the loop. If the loop ends with that task still
// queued, the caller must get an error back and not wait forever.
TEST(Exit, ARoundTripQueuedAsTheLoopEndsIsAnsweredLoopClosed) {
  Fixture f(test::context({test::window("main")}));
  auto app = f.run->app();
  std::promise<Result<>> answered;
  auto round_trip = answered.get_future();
  std::atomic<bool> quitting{false};
  // The task on the loop asks it to end and holds it for a while: a round trip posted meanwhile is
  // accepted, never run, and dropped with the queue when the loop ends.
  ASSERT_TRUE(app.run_on_main_thread([&, backend = f.backend] {
    backend->quit(0);
    // Set after quit, so the round trip below is posted only once the loop has been told to end
    // and is still held by this task.
    quitting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }));
  while (!quitting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread([app, &answered] { answered.set_value(app.run_on_main_thread_sync([] {})); })
      .detach();
  // The thread is detached and watched through a future with a time limit, so a round trip that
  // hangs fails the test here; a join would hang along with it.
  ASSERT_EQ(round_trip.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the round trip never came back after the loop ended";
  EXPECT_FALSE(round_trip.get().has_value());
  EXPECT_EQ(f.run->wait_exit(), 0);
}

// The request comes from the closing window and not from a call to exit, so it carries no code;
// the run still ends with 0.
TEST(Exit, ClosingTheLastWindowAsksToEndWithoutACode) {
  // Two levels tell two cases apart: an empty outer value means that no request came, an empty
  // inner one that a request came without a code.
  std::optional<std::optional<int>> requested_code;
  Fixture f(test::context({test::window("main")}), Builder(),
            [&](const AppHandle&, const RunEvent& e) {
              if (auto* r = std::get_if<run_events::ExitRequested>(&e)) requested_code = r->code;
            });
  ASSERT_TRUE(f.backend->user_close("main"));
  EXPECT_EQ(f.run->wait_exit(), 0);
  ASSERT_TRUE(requested_code.has_value());
  EXPECT_EQ(*requested_code, std::nullopt);
}

// Runs the same close twice. Without a setup the hidden widget keeps the program alive after main
// is gone; with a setup that exits when main is destroyed, the program ends and the widget is
// destroyed after main.
TEST(Exit, HiddenWindowsKeepTheProgramUnlessTheAppEndsItWithItsMainWindow) {
  std::vector<std::string> destroyed;
  std::mutex mutex;
  auto note_destroyed = [&](const AppHandle&, const RunEvent& e) {
    if (auto* w = std::get_if<run_events::WindowEventOccurred>(&e)) {
      std::lock_guard lock(mutex);
      if (std::holds_alternative<window_events::Destroyed>(w->event)) destroyed.push_back(w->label);
    }
  };
  {
    Fixture f(test::context({test::window("dictation-widget", false), test::window("main")}),
              Builder(), note_destroyed);
    ASSERT_TRUE(f.backend->user_close("main"));
    // Two round trips, so that work queued while the first is handled also gets its turn before
    // the check that the program still runs.
    ASSERT_TRUE(f.run->app().run_on_main_thread_sync([] {}));
    ASSERT_TRUE(f.run->app().run_on_main_thread_sync([] {}));
    // A zero wait only asks whether the run has ended; nullopt means it has not.
    EXPECT_EQ(f.run->wait_exit(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_TRUE(f.run->app().get_window("dictation-widget"));
  }
  // Labels recorded by the first run must not count towards the list expected from the second.
  destroyed.clear();
  // What the application's setup does: the main window's end is the program's end.
  Builder builder;
  builder.setup([](const AppHandle& app) -> SetupResult {
    auto main = app.get_window("main");
    (void)main->on_window_event([app](const WindowEvent& e) {
      // Destroyed is used and not CloseRequested, since a close request can still be prevented and
      // the program should end only when main is really gone.
      if (std::holds_alternative<window_events::Destroyed>(e)) app.exit(0);
    });
    return {};
  });
  Fixture f(test::context({test::window("dictation-widget", false), test::window("main")}),
            std::move(builder), note_destroyed);
  ASSERT_TRUE(f.backend->user_close("main"));
  EXPECT_EQ(f.run->wait_exit(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"main", "dictation-widget"}));
}

// A close from code and a close by the user both raise CloseRequested, so the handler is asked
// twice. As it prevents both, the window stays visible and the run goes on.
TEST(Exit, AWindowHandlerCanKeepAWindowFromClosing) {
  std::atomic<int> asked{0};
  Fixture f(test::context({test::window("main")}));
  auto window = f.run->app().get_window("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->on_window_event([&](const WindowEvent& e) {
    if (auto* close = std::get_if<window_events::CloseRequested>(&e)) {
      ++asked;
      close->prevent();
    }
  }));
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(f.backend->user_close("main"));
  ASSERT_TRUE(f.run->app().run_on_main_thread_sync([] {}));
  EXPECT_EQ(asked.load(), 2);
  // A query that fails counts as not visible, so an error cannot pass for success.
  EXPECT_TRUE(window->is_visible().value_or(false));
  EXPECT_EQ(f.run->wait_exit(std::chrono::milliseconds(0)), std::nullopt);
}

// The page's restart call is answered before the loop ends, and the relaunch step runs once, after
// the end. The test hook stands in for starting a new process.
TEST(Exit, RestartEndsTheLoopAndThenRelaunches) {
  std::atomic<int> relaunched{0};
  std::atomic<bool> loop_over_at_relaunch{false};
  auto backend = std::make_unique<HeadlessBackend>();
  auto* headless = backend.get();
  auto app = Builder()
                 .plugin(make_process_plugin())
                 .relaunch_for_test([&] {
                   ++relaunched;
                   // Posting is refused once the loop has ended, so a failed post at this moment
                   // proves that the relaunch came after it.
                   loop_over_at_relaunch = !headless->post([] {});
                 })
                 .build(test::context({test::window("main")}, {{"plugin:process|restart", "main"}}),
                        std::move(backend));
  ASSERT_TRUE(app.has_value());
  HeadlessRun run(std::move(*app), *headless);
  EXPECT_TRUE(answer(run.page("main")->invoke("plugin:process|restart")).ok);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(relaunched.load(), 1);
  EXPECT_TRUE(loop_over_at_relaunch.load());
}

}  // namespace
}  // namespace tavio::shell
