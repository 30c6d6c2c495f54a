// The note request and the drain of its event stream: statuses, the body cut, a broken stream,
// and a stream that never ends (on virtual time).

#include "app/session_creation_engine/note_trigger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/log_capture.h"

namespace tavio::app::engine {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::FakeCloudApi;
using testing::ScriptedResponse;

const std::string kNotePath = FakeCloudApi::session_path("v2-1", "s1", "/consult-note");

class NoteTriggerTest : public ::testing::Test {
 protected:
  NoteTriggerTest() {
    net::ClientOptions options;
    options.ca_file = api_.ca_file();
    client_.emplace(*net::HttpClient::create(options));
  }

  std::expected<void, ApiErrorShort> trigger(std::optional<NoteDefaults> defaults,
                                             std::string base = {}) {
    EngineCredentials credentials{"tok", base.empty() ? api_.base_url() : base};
    return rt_.block_on([&]() -> awaitable<std::expected<void, ApiErrorShort>> {
      co_return co_await trigger_note_generation(*client_, credentials, "s1", defaults);
    });
  }

  FakeCloudApi api_;
  std::optional<net::HttpClient> client_;
  testing::LogCapture logs_{"debug"};
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
};

TEST_F(NoteTriggerTest, StreamToItsEndIsSuccess) {
  api_.route("POST", kNotePath, {ScriptedResponse::text("")});
  EXPECT_TRUE(trigger(std::nullopt, api_.base_url() + "///"));
  api_.route("POST", kNotePath,
             {ScriptedResponse::text("event: progress\ndata: 1\n\nevent: done\ndata: {}\n\n")});
  EXPECT_TRUE(trigger(NoteDefaults{"t1", "BRIEF", std::nullopt}));
  auto sent = api_.requests_to("POST", kNotePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, sent[1].target);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  auto first = nlohmann::json::parse(sent[0].body);
  EXPECT_FALSE(first.contains("template_id"));
  EXPECT_EQ(first["voice_style"], "GOLDILOCKS");
  EXPECT_EQ(first["brain"], "LEFT");
  auto second = nlohmann::json::parse(sent[1].body);
  EXPECT_EQ(second["template_id"], "t1");
  EXPECT_EQ(second["voice_style"], "BRIEF");
  EXPECT_EQ(second["brain"], "LEFT");
  EXPECT_TRUE(logs_.contains("template_id=None, voice_style=GOLDILOCKS, brain=LEFT, platform=Desktop"));
  EXPECT_TRUE(logs_.contains(
      "[note_trigger] SSE stream drained for session s1 \u2014 note generation complete"));
}

TEST_F(NoteTriggerTest, FailedAnswers) {
  api_.route("POST", kNotePath, {ScriptedResponse::json(R"({"detail":"x"})", 401)});
  auto unauthorized = trigger(std::nullopt);
  ASSERT_FALSE(unauthorized);
  EXPECT_TRUE(unauthorized.error().is_unauthorized());

  api_.route("POST", kNotePath, {ScriptedResponse::text(std::string(10000, 'e'), 500)});
  auto server = trigger(std::nullopt);
  ASSERT_FALSE(server);
  auto* error = std::get_if<ApiError::ServerError>(&server.error().variant());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->body, std::string(8192, 'e'));

  auto broken_answer = ScriptedResponse::text(std::string(4000, 'd'));
  broken_answer.fault = ScriptedResponse::Fault::close_mid_body;
  api_.route("POST", kNotePath, {broken_answer});
  auto broken = trigger(std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_NE(std::get_if<ApiError::Network>(&broken.error().variant()), nullptr);
}

// A stream that sends a piece every ten seconds and never ends.
TEST(NoteStreamDrainTest, EndlessStreamEndsAtTheDeadline) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  int pieces = 0;
  const auto started = rt.now();
  auto result = rt.block_on([&]() -> awaitable<std::expected<void, ApiErrorShort>> {
    NextPiece next = [&pieces]()
        -> awaitable<std::expected<std::optional<std::string>, net::HttpError>> {
      co_await runtime::sleep(10s);
      ++pieces;
      co_return std::optional<std::string>("data: tick\n\n");
    };
    co_return co_await drain_note_stream(std::move(next), "s1");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Network error: SSE stream drain timed out after 300s for session s1");
  EXPECT_EQ(rt.now() - started, std::chrono::seconds(300));
  EXPECT_GE(pieces, 29);  // the 30th piece and the deadline fall due together
  EXPECT_LE(pieces, 30);
}

}  // namespace
}  // namespace tavio::app::engine
