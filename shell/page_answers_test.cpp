// What a page gets back through the core: answers in the key order they were written in, and
// an answer even to a message that is not a call, whenever the message still names its call.

#include <gtest/gtest.h>

#include <atomic>

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/blocking_command.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/log_capture.h"

namespace tavio::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::answer;

// Keys deliberately out of alphabetical order, nested.
ordered_json envelope() {
  // ordered_json keeps keys in insertion order, whereas plain json sorts them, so with plain json
  // "error_code" would come out ahead of "message" and the order would be lost before any answer
  // was sent.
  ordered_json out;
  out["error"]["message"] = "disk full";
  out["error"]["error_code"] = "RECORDING_FILE_ERROR";
  out["result"] = nullptr;
  return out;
}
// This must equal envelope().dump() byte for byte, with no spaces. The inner pair is what tells
// the two orders apart: sorted, "error_code" would precede "message", while "error" precedes
// "result" either way.
constexpr std::string_view kEnvelopeText =
    R"({"error":{"message":"disk full","error_code":"RECORDING_FILE_ERROR"},"result":null})";

// A headless app with one window, "main", whose plugin offers two ways to send the envelope and
// one command that counts its runs. The "count" handler captures this, so the fixture has to stay
// where it was built; its atomic member already rules out copying and moving.
struct PageAnswersFixture {
  PageAnswersFixture() {
    auto owned = std::make_unique<HeadlessBackend>();
    // Taken before owned is moved into build(), because owned is null after that and HeadlessRun
    // below still needs the backend.
    auto* backend = owned.get();
    auto app =
        Builder()
            .plugin(PluginBuilder("rec")
                        .command("ordered", [](Call call) { call.resolve_ordered(envelope()); })
                        .command("pooled",
                                 [](Call call) {
                                   answer_from_blocking_pool(
                                       std::move(call), []() -> std::expected<InvokeBody, json> {
                                         // The body is already JSON text here, so the key order is
                                         // settled when it is written and does not depend on a
                                         // later conversion.
                                         return InvokeBody{JsonText::write(envelope())};
                                       });
                                 })
                        .command("count",
                                 [this](Call call) {
                                   // The answer is the new total, so the first run answers 1; the
                                   // tests use that to tell whether an earlier message got
                                   // through.
                                   ++ran;
                                   call.resolve(ran.load());
                                 })
                        .build())
            .build(test::context({test::window("main")}, {{"plugin:rec|ordered", "main"},
                                                          {"plugin:rec|pooled", "main"},
                                                          {"plugin:rec|count", "main"}}),
                   std::move(owned));
    if (!app) {
      // ASSERT macros return from the function and cannot be used in a constructor, so the failure
      // is recorded and the constructor is left by hand, with run still null.
      ADD_FAILURE() << app.error().message();
      return;
    }
    run = std::make_unique<HeadlessRun>(std::move(*app), *backend);
  }
  std::shared_ptr<HeadlessPage> page() { return run->page("main"); }

  // Declared before run and so destroyed after it: the app and its "count" handler go away while
  // the counter still exists.
  std::atomic<int> ran{0};
  std::unique_ptr<HeadlessRun> run;
};

TEST(OrderedAnswers, ReachThePageInTheOrderTheyWereWritten) {
  PageAnswersFixture f;
  for (std::string cmd : {"plugin:rec|ordered", "plugin:rec|pooled"}) {
    auto reply = answer(f.page()->invoke(cmd));
    EXPECT_TRUE(reply.ok) << cmd;
    // Compared as text, since the order of the keys is the very thing under test.
    EXPECT_EQ(reply.payload_in_order.dump(), kEnvelopeText) << cmd;
    // Readers that take the value as plain JSON get the same value.
    EXPECT_EQ(reply.body.json(), json(envelope())) << cmd;
  }
}

TEST(BrokenPageMessages, AreRejectedWhenTheyNameTheirCallAndDroppedWithAWarningOtherwise) {
  PageAnswersFixture f;
  // Set up before the first message is posted, so that the warnings counted at the end are
  // captured.
  testing::LogCapture logs;
  struct Case {
    std::string text;
    std::uint64_t id;
    // The whole payload the page receives: a plain JSON string, not an object.
    std::string rejection;
  };
  // Each message holds one clear id, so the rejection has a call to go to. Columns count from 1
  // and point at the opening quote of the repeated key: in the first text the second "n" follows
  // 53 characters, hence column 54; in the second, the second "cmd" follows 36, hence 37.
  for (const auto& c : std::vector<Case>{
           {R"({"cmd":"plugin:rec|count","id":1000,"payload":{"n":1,"n":2}})", 1000,
            R"(invalid IPC message: duplicate key "n" at line 1 column 54)"},
           {R"({"cmd":"plugin:rec|count","id":1001,"cmd":"plugin:rec|ordered"})", 1001,
            R"(invalid IPC message: duplicate key "cmd" at line 1 column 37)"},
           {R"({"cmd":"plugin:rec|count","id":1002,"bytes":"A"})", 1002,
            "invalid IPC message: base64 text length is not a multiple of 4"},
       }) {
    auto reply = answer(f.page()->post_text_for_test(c.text, c.id));
    EXPECT_FALSE(reply.ok) << c.text;
    EXPECT_EQ(test::payload(reply), json(c.rejection)) << c.text;
  }
  // The first and third messages name "count" alone, so either of them slipping through would
  // raise the counter.
  EXPECT_EQ(f.ran.load(), 0) << "a command ran from a message that is not a call";

  // No call named for certain: nothing is answered, and the loop goes on.
  auto ambiguous =
      f.page()->post_text_for_test(R"({"cmd":"plugin:rec|count","id":1003,"id":1004})", 1003);
  // The same text is posted again to wait on the other id, because a reader could take either the
  // first or the last duplicate as the call.
  auto other =
      f.page()->post_text_for_test(R"({"cmd":"plugin:rec|count","id":1003,"id":1004})", 1004);
  // The text stops right after the digits, without a closing brace, so 1005 gets no answer
  // although it can be read there.
  auto cut_short = f.page()->post_text_for_test(R"({"cmd":"plugin:rec|count","id":1005)", 1005);
  auto next = answer(f.page()->invoke("plugin:rec|count"));
  EXPECT_TRUE(next.ok);
  // The value 1 also shows that this is the first run of "count" in the whole test.
  EXPECT_EQ(test::payload(next), json(1));
  // Answers come in order, so any answer to the broken ones would be here by now.
  for (auto* future : {&ambiguous, &other, &cut_short}) {
    // A zero wait only polls: timeout means that no answer has been delivered.
    EXPECT_EQ(future->wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  auto warnings = 0;
  for (const auto& record : logs.records()) {
    if (record.level == log::Level::warn &&
        record.message.find("[ipc] window main: a page message that names no call was dropped: "
                            "invalid IPC message: ") != std::string::npos)
      ++warnings;
  }
  // Two copies of the ambiguous message and the one cut short. The three rejected earlier were
  // answered and must not add to this count.
  EXPECT_EQ(warnings, 3);
}

TEST(BrokenPageMessages, FromAForeignPageGetTheForeignPageRefusal) {
  PageAnswersFixture f;
  // The message below is broken as well, with "id" given twice. The origin has to be judged first,
  // or the page would get the parser's error instead of the refusal.
  f.page()->set_url("https://elsewhere.example/");
  auto reply = answer(f.page()->post_text_for_test(
      R"({"cmd":"plugin:rec|count","id":1000,"id":1000,"x":1})", 1000));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(test::payload(reply), json(kForeignOriginText));
  EXPECT_EQ(f.ran.load(), 0);
}

TEST(BrokenPageMessages, LeaveWhatThePageSentOutOfTheLog) {
  PageAnswersFixture f;
  testing::LogCapture logs;
  // The raw control character \x01 is not allowed inside a JSON string, so parsing fails in the
  // middle of the name.
  auto reply = answer(f.page()->post_text_for_test(
      "{\"cmd\":\"plugin:rec|count\",\"id\":1000,\"payload\":{\"name\":\"Jane Q\x01\"}}", 1000));
  EXPECT_FALSE(reply.ok);
  // The page does get its own text back in the error. This proves that the error carries the name,
  // which makes its absence from the log below meaningful.
  EXPECT_NE(test::payload(reply).get<std::string>().find("Jane Q"), std::string::npos);
  (void)f.page()->post_text_for_test("{\"cmd\":\"plugin:rec|count\",\"payload\":\"Jane Q\x01",
                                     1001);
  (void)answer(f.page()->invoke("plugin:rec|count"));  // both broken ones are handled by now
  // Without at least two records the loop below could pass on an empty log.
  ASSERT_GE(logs.messages_for("shell").size(), 2u);
  for (const auto& message : logs.messages())
    EXPECT_EQ(message.find("Jane"), std::string::npos) << message;
}

}  // namespace
}  // namespace tavio::shell
