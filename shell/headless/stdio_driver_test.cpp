// `tavio --headless` line protocol, driven through pipes.

#include "shell/headless/stdio_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/app.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "shell/window.h"

namespace tavio::shell {
namespace {

using nlohmann::json;

// Owns both descriptors of one pipe. The tests write calls into `in` and read answers from `out`;
// the driver gets the two other ends as plain numbers and does not close them. A Pipe therefore
// has to outlive the driver, which declaring it first ensures.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  // The -1 makes a second close a no-op. The destructor closes both ends again after a test's own
  // close_write, and by then the old number could belong to another descriptor.
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void write(std::string_view text) {
    ASSERT_EQ(::write(fds_[1], text.data(), text.size()), ssize_t(text.size()));
  }
  // For comparing content: json sorts its object keys, so the order on the line is lost here.
  // Tests that check key order or the exact text use read_text_line.
  std::optional<json> read_line() {
    auto line = read_text_line();
    if (!line) return std::nullopt;
    return json::parse(*line);
  }
  // The line as it was written, without its end.
  std::optional<std::string> read_text_line() {
    while (true) {
      // Bytes left from an earlier read are used first: one read may bring an event and the answer
      // after it, and the second line then waits in buffer_ for the next call.
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fds_[0], POLLIN, 0};
      // Ten seconds of silence count as no line, so an answer that never comes fails the test and
      // does not hang it. The end of the pipe and a read error give none as well.
      if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
  std::string buffer_;
};

// An app with one window, "main", whose calls go to `handler`; the driver reads from set-up on.
Result<App> app_reading(StdioDriver& driver, std::unique_ptr<HeadlessBackend> backend,
                        InvokeHandler handler) {
  // The driver must exist before this runs: its constructor sets the page factory for main, and
  // start, called from set-up, gives up when no page was made. The set-up lambda holds the driver
  // by reference, so the driver must still be there when it is called.
  return Builder()
      .invoke_handler(std::move(handler))
      .setup([&driver](const AppHandle& app) -> SetupResult {
        driver.start(app);
        return {};
      })
      .build(test::context({test::window("main")}), std::move(backend));
}

TEST(StdioDriver, CallsGoInAnswersAndEventsComeOutAndEndOfInputEndsTheProgram) {
  Pipe in, out;
  auto owned = std::make_unique<HeadlessBackend>();
  // The driver and HeadlessRun need the backend after build has taken it over. Moving the
  // unique_ptr leaves the object where it is, so this pointer stays good as long as the new owner
  // keeps it.
  auto* backend = owned.get();
  StdioDriver driver(*backend, in.read_end(), out.write_end());
  auto app =
      Builder()
          .plugin(PluginBuilder("greeter")
                      .command("hello",
                               [](Call call) {
                                 (void)call.app.emit("greeter:said", "hello");
                                 // Resolved after the emit, so the event's line comes out before
                                 // the answer's; the two reads below rely on that order.
                                 call.resolve("hi " + call.arg<std::string>("name").value_or("?"));
                               })
                      .command("blob",
                               [](Call call) {
                                 call.resolve_bytes({1, 2, 3});
                               })
                      .build())
          .invoke_handler([](Call& call) {
            // False leaves the command unhandled, and the caller gets a "not found" rejection, as
            // for nope below.
            if (call.command != "get_cpu_architecture") return false;
            call.resolve({{"arch", "x86_64"}});
            return true;
          })
          .setup([&](const AppHandle& app) -> SetupResult {
            // As the application does: its main window's end is the program's end.
            (void)app.get_window("main")->on_window_event([app](const WindowEvent& e) {
              if (std::holds_alternative<window_events::Destroyed>(e)) app.exit(0);
            });
            driver.start(app);
            return {};
          })
          .build(test::context({test::window("dictation-widget", false), test::window("main")},
                               {{"plugin:greeter|hello", "main"}, {"plugin:greeter|blob", "main"}}),
                 std::move(owned));
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);

  in.write(R"({"id":1,"cmd":"get_cpu_architecture","args":{}})"
           "\n");
  EXPECT_EQ(out.read_line(), json({{"id", 1}, {"ok", {{"arch", "x86_64"}}}}));
  in.write(R"({"id":"a","cmd":"plugin:greeter|hello","args":{"name":"Ada"}})"
           "\n");
  EXPECT_EQ(out.read_line(), json({{"event", "greeter:said"}, {"payload", "hello"}}));
  EXPECT_EQ(out.read_line(), json({{"id", "a"}, {"ok", "hi Ada"}}));
  in.write(R"({"id":2,"cmd":"plugin:greeter|blob"})"
           "\n");
  // The bytes 01 02 03 are AQID in base64. They come under "bytes" and not "ok", which is how a
  // reader tells them from a text answer.
  EXPECT_EQ(out.read_line(), json({{"id", 2}, {"bytes", "AQID"}}));
  in.write(R"({"id":3,"cmd":"plugin:rpa|click","args":{}})"
           "\n");
  // The context above lists just the two greeter commands for main. A refusal is an ordinary
  // answer: it carries the caller's id and takes the call off the driver's waiting list, so the
  // end of input is not held up by it.
  EXPECT_EQ(out.read_line(),
            json({{"id", 3}, {"err", "Command plugin:rpa|click not allowed by ACL"}}));
  in.write(R"({"id":4,"cmd":"nope"})"
           "\n");
  EXPECT_EQ(out.read_line(), json({{"id", 4}, {"err", "Command nope not found"}}));

  // Events to main arrive whether or not anything listens; events to other windows do not.
  ASSERT_TRUE(run.app().emit_to("dictation-widget", "widget:escape-pressed", nullptr));
  // Emitted after the widget's event: had that one reached main too, its line would come first and
  // the next read would get it instead.
  ASSERT_TRUE(run.app().emit_to("main", "quorvelle:state_changed", {{"connected", false}}));
  EXPECT_EQ(out.read_line(),
            json({{"event", "quorvelle:state_changed"}, {"payload", {{"connected", false}}}}));

  // Each line fails at a later check of handle_line: the parse, the object check, the id, the cmd,
  // the base64 text. Each gets one answer, so reads stay in step with writes.
  for (std::string bad : {"not json", R"([1])", R"({"cmd":"x"})", R"({"id":5})",
                          R"({"id":6,"cmd":"x","bytes":"*"})"}) {
    in.write(bad + "\n");
    auto line = out.read_line();
    ASSERT_TRUE(line) << bad;
    EXPECT_TRUE((*line)["err"].get<std::string>().starts_with("invalid request: ")) << bad;
  }
  // The last call, then the end of input: its answer still comes out, then the program ends.
  in.write(R"({"id":7,"cmd":"get_cpu_architecture"})"
           "\n");
  // A pipe reports its end only once the bytes in it were read, so call 7 is taken first. The read
  // of 0 bytes then starts the thread that waits for the answers and closes main.
  in.close_write();
  EXPECT_EQ(out.read_line(), json({{"id", 7}, {"ok", {{"arch", "x86_64"}}}}));
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST(StdioDriver, AnswersKeepTheirWrittenKeyOrderAndBrokenLinesAreAnsweredByTheirId) {
  Pipe in, out;
  auto owned = std::make_unique<HeadlessBackend>();
  auto* backend = owned.get();
  StdioDriver driver(*backend, in.read_end(), out.write_end());
  auto app = app_reading(driver, std::move(owned), [](Call& call) {
    if (call.command != "envelope") return false;
    nlohmann::ordered_json answer;
    answer["error"]["message"] = "caf\u00e9";
    // Set after message although it sorts before it: a detour through plain json would swap the
    // two, and the text comparison below would show it.
    answer["error"]["error_code"] = "E";
    answer["result"] = nullptr;
    call.resolve_ordered(answer);
    return true;
  });
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);

  in.write(R"({"id":1,"cmd":"envelope"})"
           "\n");
  EXPECT_EQ(out.read_text_line(),
            "{\"id\":1,\"ok\":{\"error\":{\"message\":\"caf\u00e9\",\"error_code\":\"E\"},"
            "\"result\":null}}");
  // The line is refused as a whole, yet its id is recovered from the text. Column 26, counted from
  // 1, is where the second "cmd" starts: 8 characters through the first comma, 16 for the first
  // "cmd" member and one more comma come before it.
  in.write(R"({"id":2,"cmd":"envelope","cmd":"other"})"
           "\n");
  EXPECT_EQ(out.read_text_line(),
            R"({"id":2,"err":"invalid request: duplicate key \"cmd\" at line 1 column 26"})");
  // The repeated key sits one level down, inside args, and is refused all the same. The recovered
  // id is a text this time.
  in.write(R"({"id":"b","cmd":"envelope","args":{"x":1,"x":2}})"
           "\n");
  EXPECT_EQ(
      out.read_line(),
      json({{"id", "b"}, {"err", "invalid request: duplicate key \"x\" at line 1 column 42"}}));
  // Two ids, or one cut short: which call is meant is unknown.
  for (std::string bad : {R"({"id":3,"id":4,"cmd":"envelope"})", R"({"cmd":"envelope","id":3)"}) {
    in.write(bad + "\n");
    auto line = out.read_line();
    ASSERT_TRUE(line) << bad;
    // In the cut line nothing follows the 3, so it could be the start of 35; a null id is better
    // than an answer given to the wrong call.
    EXPECT_TRUE((*line)["id"].is_null()) << bad;
    EXPECT_TRUE((*line)["err"].get<std::string>().starts_with("invalid request: ")) << bad;
  }
  in.close_write();
  // No handler in this app calls exit; the code 0 follows from the driver closing main, the only
  // window here.
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST(StdioDriver, ANulByteMakesTheWholeLineInvalid) {
  Pipe in, out;
  auto owned = std::make_unique<HeadlessBackend>();
  auto* backend = owned.get();
  StdioDriver driver(*backend, in.read_end(), out.write_end());
  // Counted on the loop's thread and read on this one at the end, hence atomic.
  std::atomic<int> runs{0};
  auto app = app_reading(driver, std::move(owned), [&](Call& call) {
    if (call.command != "count") return false;
    call.resolve(++runs);
    return true;
  });
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);
  // Before, the text up to the NUL ran as a call and the rest was neither run nor answered.
  in.write(std::string(R"({"id":1,"cmd":"count"})") + '\0' + R"({"id":2,"cmd":"count"})" + "\n");
  auto line = out.read_line();
  ASSERT_TRUE(line);
  // One line gets one answer, under the id at its start. An answer for the object after the NUL
  // would turn up in the next read below.
  EXPECT_EQ((*line)["id"], 1);
  EXPECT_TRUE((*line)["err"].get<std::string>().starts_with("invalid request: ")) << *line;
  in.write(R"({"id":3,"cmd":"count"})"
           "\n");
  // The handler counts 1 here, so neither call on the refused line reached it.
  EXPECT_EQ(out.read_line(), json({{"id", 3}, {"ok", 1}}));
  in.close_write();
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(runs.load(), 1);
}

TEST(StdioDriver, ClosingTheMainWindowAnswersTheCallsAlreadySentFirst) {
  Pipe in, out;
  auto owned = std::make_unique<HeadlessBackend>();
  auto* backend = owned.get();
  StdioDriver driver(*backend, in.read_end(), out.write_end());
  std::atomic<bool> slow_started{false};
  auto app = Builder()
                 .invoke_handler([&](Call& call) {
                   if (call.command != "slow") return false;
                   slow_started = true;
                   // The handler returns at once and the answer comes 300 ms later from another
                   // thread, so the loop is free to handle the close while the call still waits.
                   // The command is compared before the move, which may leave the call empty.
                   std::thread([resolver = std::move(call)]() mutable {
                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                     resolver.resolve("done");
                   }).detach();
                   return true;
                 })
                 .setup([&](const AppHandle& app) -> SetupResult {
                   (void)app.get_window("main")->on_window_event([app](const WindowEvent& e) {
                     // The first close does not get this far: the driver prevents it, waits up to
                     // ten seconds for the answers and closes again. That second close is let
                     // through and destroys the window.
                     if (std::holds_alternative<window_events::Destroyed>(e)) app.exit(0);
                   });
                   driver.start(app);
                   return {};
                 })
                 .build(test::context({test::window("main")}), std::move(owned));
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);
  in.write(R"({"id":1,"cmd":"slow"})"
           "\n");
  // Waits at most 500 times 10 ms, five seconds. A close sent before the handler has the call
  // might find nothing to wait for, and the test would prove nothing.
  for (int i = 0; i < 500 && !slow_started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(slow_started);
  // As a page's plugin:window|close or a termination signal does; standard input stays open.
  ASSERT_TRUE(
      run.app().run_on_main_thread([app = run.app()] { (void)app.get_window("main")->close(); }));
  EXPECT_EQ(out.read_line(), json({{"id", 1}, {"ok", "done"}}));
  // The test never closes the input, so it is the window's close that ends the run.
  EXPECT_EQ(run.wait_exit(), 0);
}

// Each kind of answer comes out as the line a page reading the core's message for it would
// write: keys in their order, non-ASCII text as UTF-8, bytes as base64.
TEST(StdioDriver, EveryKindOfAnswerIsWrittenAsItsLine) {
  Pipe in, out;
  auto owned = std::make_unique<HeadlessBackend>();
  auto* backend = owned.get();
  StdioDriver driver(*backend, in.read_end(), out.write_end());
  const std::string odd = "caf\u00e9 \u2028 \"q\" \\ \x01 \xff";  // \xff: not UTF-8
  // z stands before a, so sorting would show. 18446744073709551615 is 2^64 - 1, which a double
  // would round up to 18446744073709551616.
  nlohmann::ordered_json ordered = {{"z", odd}, {"a", {1, -2, 0.1, 18446744073709551615u}}};
  // Nothing in here needs an escape, so as_written passes the text through as it is; the value
  // above has escapes and is parsed and written again.
  nlohmann::ordered_json plain_ordered = {{"z", 1}, {"a", {true, nullptr, 1.5}}};
  auto app = app_reading(driver, std::move(owned), [&](Call& call) {
    const std::string& c = call.command;
    if (c == "json") {
      // Plain json sorts its keys, so the line expected for this one has a before z.
      call.resolve({{"z", odd}, {"a", 2.5}});
    } else if (c == "ordered") {
      call.resolve_ordered(ordered);
    } else if (c == "ordered_plain") {
      call.resolve_ordered(plain_ordered);
    } else if (c == "bytes") {
      // The bits 111110 111111 1111(00) are 62, 63 and 60, that is "+/8" and one "=" of padding:
      // the standard alphabet, not the one for URLs.
      call.resolve_bytes({0xfb, 0xff});
    } else if (c == "reject") {
      call.reject({{"why", odd}});
    } else if (c == "reject_ordered") {
      call.reject_ordered(plain_ordered);
    } else {
      return false;
    }
    return true;
  });
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);
  // What becomes of `odd` on the line: the quotes, the backslash and the control character are
  // escaped, the accented letter and U+2028 stay as UTF-8, and the stray byte 0xff turns into the
  // replacement character U+FFFD.
  const std::string written = "caf\u00e9 \u2028 \\\"q\\\" \\\\ \\u0001 \ufffd";
  struct Case {
    std::string cmd, line;
  } cases[] = {
      {"json", R"({"id":"json","ok":{"a":2.5,"z":")" + written + "\"}}"},
      {"ordered", R"({"id":"ordered","ok":{"z":")" + written +
                      R"(","a":[1,-2,0.1,18446744073709551615]}})"},
      {"ordered_plain", R"({"id":"ordered_plain","ok":{"z":1,"a":[true,null,1.5]}})"},
      {"bytes", R"({"id":"bytes","bytes":"+/8="})"},
      {"reject", R"({"id":"reject","err":{"why":")" + written + "\"}}"},
      {"reject_ordered", R"({"id":"reject_ordered","err":{"z":1,"a":[true,null,1.5]}})"},
  };
  for (const auto& c : cases) {
    // The command's name serves as the id too, so each expected line shows which case it belongs
    // to.
    in.write(R"({"id":")" + c.cmd + R"(","cmd":")" + c.cmd + R"("})" + "\n");
    EXPECT_EQ(out.read_text_line(), c.line) << c.cmd;
  }
  // A name the core cannot read as a call is refused as such.
  in.write(R"({"id":9,"cmd":""})"
           "\n");
  // The driver only asks that "cmd" is a text, which an empty one is. The refusal comes from
  // behind it, so the wording is not the driver's "invalid request", but the id is still answered.
  EXPECT_EQ(out.read_line(),
            json({{"id", 9}, {"err", "invalid IPC message: \"cmd\" must be a non-empty text"}}));
  in.close_write();
  EXPECT_EQ(run.wait_exit(), 0);
}

// An answer nested deeper than a caller's message may be is still an answer: before, it was
// lost, and the end of input then waited for it for ever.
TEST(StdioDriver, ADeeplyNestedAnswerIsAnswered) {
  Pipe in, out;
  auto owned = std::make_unique<HeadlessBackend>();
  auto* backend = owned.get();
  StdioDriver driver(*backend, in.read_end(), out.write_end());
  auto app = app_reading(driver, std::move(owned), [](Call& call) {
    if (call.command != "deep") return false;
    // The accented letter puts an escape into the answer's ASCII text, so as_written has to parse
    // all 200 levels and write them out again.
    nlohmann::ordered_json value = "bottom \u00e9";
    for (int i = 0; i < 200; ++i) value = nlohmann::ordered_json::array({std::move(value)});
    call.resolve_ordered(value);
    return true;
  });
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);
  in.write(R"({"id":1,"cmd":"deep"})"
           "\n");
  // Closed before the answer is read: end_of_input waits without a time limit until no call is
  // left unanswered, so an answer that got lost would keep the program from ending.
  in.close_write();
  auto line = out.read_text_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"id":1,"ok":)" + std::string(200, '[') + "\"bottom \u00e9\"" +
                       std::string(200, ']') + "}");
  EXPECT_EQ(run.wait_exit(), 0);
}

// Input is read on the loop itself: a loop that never runs out of queued tasks still reads it.
TEST(StdioDriver, CallsAreReadWhileTheLoopIsNeverIdle) {
  Pipe in, out;
  auto owned = std::make_unique<HeadlessBackend>();
  auto* backend = owned.get();
  StdioDriver driver(*backend, in.read_end(), out.write_end());
  auto keep_busy = std::make_shared<std::atomic<bool>>(true);
  auto app = app_reading(driver, std::move(owned), [](Call& call) {
    if (call.command != "ping") return false;
    call.resolve("pong");
    return true;
  });
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);
  // A task that queues itself again keeps the queue from ever being empty.
  auto again = std::make_shared<std::function<void()>>();
  *again = [backend, keep_busy, weak = std::weak_ptr(again)] {
    // The task holds itself weakly, as a shared pointer to itself would be a cycle that is never
    // freed. It stops queueing once the flag is cleared or `again` is gone.
    if (auto next = weak.lock(); next && *keep_busy) backend->post(*next);
  };
  ASSERT_TRUE(backend->post(*again));
  for (int id = 1; id <= 3; ++id) {
    in.write(R"({"id":)" + std::to_string(id) + R"(,"cmd":"ping"})" + "\n");
    // Each answer is read before the next call is written, so input has to get its turn three
    // separate times while the task keeps requeueing itself.
    EXPECT_EQ(out.read_line(), json({{"id", id}, {"ok", "pong"}}));
  }
  *keep_busy = false;
  in.close_write();
  EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
}  // namespace tavio::shell
