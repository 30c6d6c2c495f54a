// The control commands on the managed state: start, provide, clear, invalidate, and the user
// the engine is bound to.

#include "app/session_creation_engine/session_engine_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/session_creation_engine/engine_test_support.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::app::engine {
namespace {

using boost::asio::awaitable;

// The command bodies run directly on the fixture's own state, and block_on drives each one to its
// end, so no command is still pending when a check reads the state. Answers are compared as JSON
// text. The peeking helpers take the locks with try_lock, so a lock that was left held fails the
// test at once instead of hanging it.
class SessionEngineServiceTest : public ::testing::Test {
 protected:
  SessionEngineState state_;
  test::EventLog events_;
  // The tests of this fixture queue no task, so the processor is here only to complete the
  // Options.
  SessionEngineService service_{SessionEngineService::Options{
      .processor = [](const EngineContext&, SessionTask& t, std::uint32_t, std::uint32_t)
          -> awaitable<TaskOutcome> { co_return TaskOutcome::succeeded(t.task_id, "s"); }}};
  testing::LogCapture logs_{"info"};
  // Last, so that it goes first: its tasks use the members above.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};

  // "null" or the error object, as the UI receives them.
  std::string start(std::string user) {
    // The argument and the members are captured by reference, which holds because block_on returns
    // only when the command has ended.
    return answer(rt_.block_on([&]() -> awaitable<std::expected<void, SessionEngineError>> {
      auto pending = service_.start_on(state_, rt_, events_.sink(), user);
      co_return co_await std::move(pending);
    }));
  }
  std::string provide(std::string token, std::string base_url) {
    return answer(rt_.block_on([&]() -> awaitable<std::expected<void, SessionEngineError>> {
      auto pending = SessionEngineService::provide_on(state_, token, base_url);
      co_return co_await std::move(pending);
    }));
  }
  void clear() {
    rt_.block_on([&]() -> awaitable<void> { co_await SessionEngineService::clear_on(state_); });
  }
  void invalidate() {
    rt_.block_on(
        [&]() -> awaitable<void> { co_await SessionEngineService::invalidate_on(state_); });
  }
  static std::string answer(const std::expected<void, SessionEngineError>& outcome) {
    return outcome ? std::string("null") : outcome.error().to_json().dump();
  }
  // Needs a started engine, since the optional in the state is dereferenced without a check. The
  // engine lock is taken before the credentials lock, and the caller gets a copy of the slot, so
  // neither lock is held once this returns.
  CredentialSlot slot() {
    auto engine = state_.engine->try_lock().value();
    auto credentials = (*engine)->credentials->try_lock().value();
    return *credentials;
  }
  // Needs a started engine for the same reason as slot().
  bool cache_filled() {
    auto engine = state_.engine->try_lock().value();
    return (*engine)->note_defaults->try_read().value()->has_value();
  }
  void fill_cache() {
    auto engine = state_.engine->try_lock().value();
    **(*engine)->note_defaults->try_write().value() = NoteDefaults{"tpl", "brief", "b1"};
  }
};

// Before a start the commands differ: provide is refused with an error the UI can show, while
// clear and invalidate pass quietly.
TEST_F(SessionEngineServiceTest, CommandsBeforeStart) {
  EXPECT_EQ(provide("t", "https://api.example.test"),
            R"({"message":"Engine is not running","error_code":"SESSION_ENGINE_NOT_RUNNING"})");
  clear();
  invalidate();
  // The refused provide, the clear and the invalidate have placed no engine in the state.
  EXPECT_FALSE(state_.engine->try_lock().value()->has_value());
  EXPECT_EQ(start("u1"), "null");
  EXPECT_FALSE(slot().credentials.has_value()) << "a token provided before start is not kept";
  EXPECT_TRUE(logs_.contains("[session_engine] Starting engine for user u1"));
}

TEST_F(SessionEngineServiceTest, StartTwiceForTheSameUserIsRefusedAndLogsNothing) {
  ASSERT_EQ(start("u1"), "null");
  // Drops the lines of the first start, so that the loop below sees only what the refused one
  // wrote.
  logs_.clear();
  EXPECT_EQ(start("u1"),
            R"({"message":"Engine is already running","error_code":"SESSION_ALREADY_RUNNING"})");
  for (auto& m : logs_.messages()) EXPECT_EQ(m.find("Starting engine"), std::string::npos) << m;
}

// Token and base URL are swapped together: after two calls the slot holds "second" with the second
// URL, its /api path included, and nothing of the first pair.
TEST_F(SessionEngineServiceTest, ProvideReplacesThePairWholeAndClearEmptiesIt) {
  ASSERT_EQ(start("u1"), "null");
  ASSERT_EQ(provide("first", "https://one.example.test"), "null");
  ASSERT_EQ(provide("second", "https://two.example.test/api"), "null");
  auto held = slot().credentials;
  ASSERT_TRUE(held);
  EXPECT_EQ(held->token, "second");
  EXPECT_EQ(held->base_url, "https://two.example.test/api");
  clear();
  EXPECT_FALSE(slot().credentials.has_value());
  EXPECT_FALSE(logs_.first_mention("second")) << "the token is never logged";
}

// A good pair is stored first, so that a refusal can be shown to leave it in place and not merely
// to leave the slot empty.
TEST_F(SessionEngineServiceTest, ABaseUrlThatIsNotPlainHttpsGetsNoToken) {
  ASSERT_EQ(start("u1"), "null");
  ASSERT_EQ(provide("good", "https://api.example.test"), "null");
  // A null message means that only the error code is checked, as for the text that does not parse
  // as a URL.
  struct Case {
    const char* url;
    const char* message;
  };
  for (const Case& c :
       {Case{"http://api.example.test", "Base URL must use HTTPS"},
        Case{"https://user:pw@api.example.test", "Base URL must not contain credentials"},
        Case{"not a url", nullptr}}) {
    SCOPED_TRACE(c.url);
    auto refused = nlohmann::json::parse(provide("stolen", c.url));
    EXPECT_EQ(refused["error_code"], "SESSION_INVALID_BASE_URL");
    if (c.message) {
      EXPECT_EQ(refused["message"], c.message);
    }
    EXPECT_EQ(slot().credentials->token, "good") << "the slot keeps the last good pair";
  }
}

TEST_F(SessionEngineServiceTest, InvalidateEmptiesTheNoteDefaultsCache) {
  ASSERT_EQ(start("u1"), "null");
  fill_cache();
  invalidate();
  EXPECT_FALSE(cache_filled());
  EXPECT_TRUE(logs_.contains("[session_engine] Note defaults cache invalidated"));
}

// On a running engine a start for another user is accepted, unlike a second start for the same
// one. It rebinds the slot to bob and drops the credentials of alice.
TEST_F(SessionEngineServiceTest, AnotherUserStartingClearsWhatThePreviousUserLeft) {
  ASSERT_EQ(start("alice"), "null");
  ASSERT_EQ(provide("alice-token", "https://api.example.test"), "null");
  fill_cache();
  // Read before the switch. Only growth is checked, not the size of the step; a task carries this
  // number in user_generation, which is how one submitted under alice differs from one of bob.
  const auto before = slot().user_generation;
  EXPECT_EQ(start("bob"), "null");
  auto now = slot();
  EXPECT_EQ(now.user_id, "bob");
  EXPECT_FALSE(now.credentials.has_value());
  EXPECT_GT(now.user_generation, before);
  EXPECT_FALSE(cache_filled());
  // bob is the bound user by now, so his own second start meets the refusal that alice would have
  // met before.
  EXPECT_EQ(start("bob"),
            R"({"message":"Engine is already running","error_code":"SESSION_ALREADY_RUNNING"})");
}

// The comparison is on the dumped text, so it pins the key order too: message comes before
// error_code, which a plain nlohmann::json with its sorted keys would not give.
TEST(SessionEngineErrorTest, EveryVariantHasItsTextAndCode) {
  struct Case {
    SessionEngineError error;
    const char* json;
  };
  const Case cases[] = {
      {SessionEngineError::not_running(),
       R"({"message":"Engine is not running","error_code":"SESSION_ENGINE_NOT_RUNNING"})"},
      {SessionEngineError::already_running(),
       R"({"message":"Engine is already running","error_code":"SESSION_ALREADY_RUNNING"})"},
      {SessionEngineError::auth_missing(),
       R"({"message":"Auth token not available","error_code":"SESSION_AUTH_MISSING"})"},
      {SessionEngineError::creation_failed("x"),
       R"({"message":"Session creation failed: x","error_code":"SESSION_CREATION_FAILED"})"},
      {SessionEngineError::upload_failed("y"),
       R"({"message":"Upload failed: y","error_code":"SESSION_UPLOAD_FAILED"})"},
      {SessionEngineError::note_generation_failed("z"),
       R"({"message":"Note generation failed: z","error_code":"SESSION_NOTE_GENERATION_FAILED"})"},
      {SessionEngineError::io("disk"),
       R"({"message":"IO error: disk","error_code":"SESSION_IO_ERROR"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_json().dump(), c.json);
}

}  // namespace
}  // namespace tavio::app::engine
