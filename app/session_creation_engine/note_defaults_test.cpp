// Note defaults against the fake cloud API: one resolution per cache, the "SOAP" fall-back,
// and failures that leave the cache for the next task.

#include "app/session_creation_engine/note_defaults.h"

#include <gtest/gtest.h>

#include <string>

#include "app/session_creation_engine/engine_test_support.h"
#include "runtime/runtime.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/log_capture.h"

namespace tavio::app::engine {
namespace {

using boost::asio::awaitable;
using test::ContextParts;
using test::EventLog;
using testing::FakeCloudApi;
using testing::ScriptedResponse;

constexpr std::string_view kUserPath = "/api/v1/ml-velmar/user/";
constexpr std::string_view kTemplatesPath = "/api/v2/ml-velmar/templates/document-templates";

class NoteDefaultsTest : public ::testing::Test {
 protected:
  NoteDefaultsTest() { parts_.provide("tok", api_.base_url() + "/"); }

  NoteDefaults resolve() {
    return rt_.block_on([&]() -> awaitable<NoteDefaults> {
      TokenGate gate(context_, 1);
      co_return co_await resolve_note_defaults(context_, gate);
    });
  }
  std::size_t fetches() const {
    return api_.requests_to("GET", kUserPath).size() +
           api_.requests_to("GET", kTemplatesPath).size();
  }

  FakeCloudApi api_;
  EventLog events_;
  ContextParts parts_;
  EngineContext context_ = parts_.context(events_.sink(), test::trusting(api_.ca_file()));
  testing::LogCapture logs_{"info"};
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
};

TEST_F(NoteDefaultsTest, ResolvedOnceWithTheSoapFallback) {
  api_.route("GET", std::string(kUserPath),
             {ScriptedResponse::json(
                 R"({"session_settings":{"default_voice_style":"BRIEF","brain":"RIGHT"}})")});
  api_.route("GET", std::string(kTemplatesPath),
             {ScriptedResponse::json(R"({"templates":[{"id":"a","name":"soap"},)"
                                     R"({"id":"b","name":"SOAP"},{"id":"c","name":"SOAP"}]})")});
  auto first = resolve();
  EXPECT_EQ(first.template_id, "b");
  EXPECT_EQ(first.voice_style, "BRIEF");
  EXPECT_EQ(first.brain, "RIGHT");
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(api_.requests_to("GET", kUserPath)[0].header("Authorization"), "Bearer tok");
  EXPECT_TRUE(logs_.contains("[session_engine] Resolved fallback template 'SOAP' to id=b"));
  EXPECT_TRUE(logs_.contains(
      "[session_engine] Note defaults resolved: template_id=Some(\"b\"), "
      "voice_style=Some(\"BRIEF\"), brain=Some(\"RIGHT\")"));
  const auto lines = logs_.messages().size();
  auto second = resolve();
  EXPECT_EQ(second.template_id, "b");
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(logs_.messages().size(), lines);
}

TEST_F(NoteDefaultsTest, NoSoapIsCachedWithoutTemplate) {
  api_.route("GET", std::string(kUserPath), {ScriptedResponse::json("{}")});
  api_.route("GET", std::string(kTemplatesPath), {ScriptedResponse::json(R"({"other":1})")});
  EXPECT_FALSE(resolve().template_id);
  EXPECT_TRUE(logs_.contains(
      "[session_engine] Fallback template 'SOAP' not found in user's document-templates"));
  EXPECT_FALSE(resolve().template_id);
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(NoteDefaultsTest, FailuresLeaveTheCacheForTheNextTask) {
  api_.route("GET", std::string(kUserPath),
             {ScriptedResponse::text("no", 400),
              ScriptedResponse::json(R"({"session_settings":{"default_template_id":5}})"),
              ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
  auto failed = resolve();
  EXPECT_FALSE(failed.template_id);
  EXPECT_TRUE(logs_.contains(
      "[session_engine] Failed to fetch user session settings: Server error (400): no \u2014 "
      "skipping note generation for this task; the next task will retry."));
  auto undecodable = resolve();
  EXPECT_FALSE(undecodable.template_id);
  EXPECT_TRUE(logs_.contains("Failed to fetch user session settings: Parse error: "));
  EXPECT_EQ(resolve().template_id, "t1");
  EXPECT_EQ(api_.requests_to("GET", kUserPath).size(), 3u);
  EXPECT_TRUE(api_.requests_to("GET", kTemplatesPath).empty());
}

TEST_F(NoteDefaultsTest, TemplateListFailureKeepsTheSettings) {
  api_.route("GET", std::string(kUserPath),
             {ScriptedResponse::json(R"({"session_settings":{"brain":"RIGHT"}})")});
  api_.route("GET", std::string(kTemplatesPath),
             {ScriptedResponse::json(R"({"templates":[{"id":"a"}]})")});
  auto defaults = resolve();
  EXPECT_FALSE(defaults.template_id);
  EXPECT_EQ(defaults.brain, "RIGHT");
  EXPECT_TRUE(logs_.contains("[session_engine] Failed to fetch document-templates for fallback: "
                             "Parse error: missing field `name`"));
  resolve();
  EXPECT_EQ(api_.requests_to("GET", kUserPath).size(), 2u);
}

}  // namespace
}  // namespace tavio::app::engine
