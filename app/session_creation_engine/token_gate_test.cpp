// The token hand-over and the retry wrapper on virtual time: attempts, pauses, log lines, the
// token waits and their events.

#include "app/session_creation_engine/token_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "app/session_creation_engine/engine_test_support.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::app::engine {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using test::ContextParts;
using test::EventLog;

ApiError network(std::string text = "connect: refused") {
  return ApiError(ApiError::Network{std::move(text)});
}
ApiError server(std::uint16_t status, std::string body = "boom") {
  return ApiError(ApiError::ServerError{status, std::move(body)});
}
ApiError unauthorized() { return ApiError(ApiError::Unauthorized{}); }

// An operation that answers from a script (the last answer repeats) and notes what it saw.
struct ScriptedOperation {
  // Must hold at least one answer before the first call, since front() on an empty deque is
  // undefined. "Repeats" works by popping only while more than one answer is left.
  std::deque<std::expected<int, ApiError>> answers;
  std::vector<std::string> tokens;
  // Virtual times of the sends, which gaps() turns into the pauses between them.
  std::vector<runtime::TimePoint> sent_at;

  // The returned callable captures `this`, so the script must outlive it and every coroutine it
  // starts.
  auto operation() {
    return [this](EngineCredentials credentials) -> awaitable<std::expected<int, ApiError>> {
      tokens.push_back(credentials.token);
      sent_at.push_back(runtime::now());
      // Copied out before the pop, which would destroy the front element.
      auto answer = answers.front();
      if (answers.size() > 1) answers.pop_front();
      co_return answer;
    };
  }
};

class TokenGateTest : public ::testing::Test {
 protected:
  EventLog events_;
  ContextParts parts_;
  // Built from parts_ and the sink of events_, so it has to be declared after both.
  EngineContext context_ = parts_.context(events_.sink());
  testing::LogCapture logs_{"info"};
  // Last, so that it goes first: its tasks use the members above.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};

  // Runs one call_with_retry to its end on the virtual clock, so waits of minutes cost no real
  // time. Generation 1 is what the slot carries until a test writes another user_generation.
  std::expected<int, std::string> run(ScriptedOperation& script,
                                      std::string label = "Create session",
                                      std::uint64_t generation = 1) {
    return rt_.block_on([&]() -> awaitable<std::expected<int, std::string>> {
      TokenGate gate(context_, generation);
      // Kept in a named local because the operation is a coroutine lambda: its captures live in
      // the closure object, which must exist until the awaited call is done.
      auto op = script.operation();
      auto call = gate.call_with_retry(label, op);
      co_return co_await std::move(call);
    });
  }

  // Keeps the lines of both kinds, the counted attempts and the 401 notices, so a test can tell
  // from the size how many resends of either kind were logged.
  std::vector<std::string> retry_lines() const {
    std::vector<std::string> out;
    for (auto& m : logs_.messages()) {
      if (m.find(" attempt ") != std::string::npos ||
          m.find("unauthorized \u2014") != std::string::npos) {
        out.push_back(m);
      }
    }
    return out;
  }
};

// Gives one gap fewer than there are sends, and none for zero or one send. Starting at 1 avoids
// computing size() - 1 on an empty list. The cast truncates to whole seconds.
std::vector<std::chrono::seconds> gaps(const std::vector<runtime::TimePoint>& times) {
  std::vector<std::chrono::seconds> out;
  for (std::size_t i = 1; i < times.size(); ++i) {
    out.push_back(std::chrono::duration_cast<std::chrono::seconds>(times[i] - times[i - 1]));
  }
  return out;
}

TEST_F(TokenGateTest, RetryTable) {
  struct Case {
    const char* name;
    std::vector<std::expected<int, ApiError>> answers;
    std::size_t sends;
    std::vector<std::chrono::seconds> pauses;
    std::expected<int, std::string> result;
  };
  // Together the rows fix the retry rule: network errors, 408, 429 and 500 to 599 are sent again,
  // at most three sends with pauses of 5 s and 15 s. Other statuses, parse errors and IO errors
  // end the call after the send that met them. The result carries the text of the last error, as
  // in the 500, 502, 503 row that ends with "Server error (503): c".
  const std::vector<Case> cases = {
      {"network twice then success",
       {std::unexpected(network()), std::unexpected(network()), 7},
       3,
       {5s, 15s},
       7},
      {"500 three times",
       {std::unexpected(server(500, "a")), std::unexpected(server(502, "b")),
        std::unexpected(server(503, "c"))},
       3,
       {5s, 15s},
       std::unexpected(std::string("Server error (503): c"))},
      {"404 at once",
       {std::unexpected(server(404, "missing"))},
       1,
       {},
       std::unexpected(std::string("Server error (404): missing"))},
      {"422 at once",
       {std::unexpected(server(422, "bad"))},
       1,
       {},
       std::unexpected(std::string("Server error (422): bad"))},
      {"408 retried", {std::unexpected(server(408)), 1}, 2, {5s}, 1},
      {"429 retried", {std::unexpected(server(429)), 1}, 2, {5s}, 1},
      {"599 retried, 600 final",
       {std::unexpected(server(599)), std::unexpected(server(600, "x"))},
       2,
       {5s},
       std::unexpected(std::string("Server error (600): x"))},
      {"parse error final",
       {std::unexpected(ApiError(ApiError::ParseError{"eof"}))},
       1,
       {},
       std::unexpected(std::string("Parse error: eof"))},
      {"io error final",
       {std::unexpected(ApiError(ApiError::Io{IoErrorKind::not_found, "gone"}))},
       1,
       {},
       std::unexpected(std::string("IO error (NotFound): gone"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parts_.provide("tok");
    // A fresh script for each case, so the tokens and send times start empty. The fixture is
    // shared by all rows, which means events_ accumulates and the emptiness check below also
    // covers the earlier rows.
    ScriptedOperation script{{c.answers.begin(), c.answers.end()}, {}, {}};
    auto result = run(script);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(script.tokens.size(), c.sends);
    EXPECT_EQ(gaps(script.sent_at), c.pauses);
    EXPECT_TRUE(events_.entries().empty()) << "a present token asks nothing";
  }
}

TEST_F(TokenGateTest, RetryLinesNameAttemptAndPause) {
  parts_.provide("tok");
  ScriptedOperation script{
      {std::unexpected(network("timeout: slow")), std::unexpected(network("timeout: slow")), 3},
      {},
      {}};
  ASSERT_EQ(run(script, "Upload audio"), 3);
  EXPECT_EQ(retry_lines(),
            (std::vector<std::string>{
                "[session_engine] Upload audio attempt 1/3 failed: Network error: timeout: slow, "
                "retrying in 5s",
                "[session_engine] Upload audio attempt 2/3 failed: Network error: timeout: slow, "
                "retrying in 15s"}));
}

// Traced: "old" gets 401, t1 arrives ten minutes later and also gets 401, t2 arrives after another
// ten minutes and its send returns 5. Each wait stays below the 30 minute limit.
TEST_F(TokenGateTest, UnauthorizedAsksForATokenAndResendsWithoutCountingAnAttempt) {
  parts_.provide("old");
  // Each "session_engine:token_needed" is answered by the UI with the next token.
  std::deque<std::string> next_tokens{"t1", "t2"};
  events_.on_event([&](const EventLog::Entry& e) {
    // Once the tokens run out the handler stays silent, so an unexpected third request would go
    // unanswered and not read from an empty deque.
    if (e.name != "session_engine:token_needed" || next_tokens.empty()) return;
    auto token = next_tokens.front();
    next_tokens.pop_front();
    rt_.spawn([this, token]() -> awaitable<void> {
      co_await runtime::sleep(10min);
      parts_.provide(token);
    });
  });
  ScriptedOperation script{
      {std::unexpected(unauthorized()), std::unexpected(unauthorized()), 5}, {}, {}};
  EXPECT_EQ(run(script), 5);
  EXPECT_EQ(script.tokens, (std::vector<std::string>{"old", "t1", "t2"}));
  auto asked = events_.named("session_engine:token_needed");
  ASSERT_EQ(asked.size(), 2u);
  for (auto& e : asked) EXPECT_EQ(e.payload.dump(), R"({"reason":"unauthorized"})");
  // Two 401s give two lines of the "unauthorized" kind and none of the "attempt" kind.
  EXPECT_EQ(retry_lines().size(), 2u);
  EXPECT_TRUE(
      logs_.contains("[session_engine] Create session unauthorized \u2014 clearing stale creds"));
}

TEST_F(TokenGateTest, UnauthorizedThenThreeNetworkFailuresFailsWithTheLastText) {
  parts_.provide("old");
  // Answers whatever event comes with a token one second later; the count check below proves that
  // there was just one.
  events_.on_event([&](const EventLog::Entry&) {
    rt_.spawn([this]() -> awaitable<void> {
      co_await runtime::sleep(1s);
      parts_.provide("new");
    });
  });
  // One 401 and three network errors make four sends. Had the 401 used up an attempt, the call
  // would have stopped at "n2" after three sends.
  ScriptedOperation script{{std::unexpected(unauthorized()), std::unexpected(network("n1")),
                            std::unexpected(network("n2")), std::unexpected(network("n3"))},
                           {},
                           {}};
  EXPECT_EQ(run(script), std::unexpected(std::string("Network error: n3")));
  EXPECT_EQ(script.tokens.size(), 4u);
  EXPECT_EQ(events_.named("session_engine:token_needed").size(), 1u);
  auto pauses = gaps(script.sent_at);
  // Asserted, not expected, because the next lines index into the vector. pauses[0] is the wait
  // for the new token; the back-off sequence starts at pauses[1] with its full 5 s.
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses[1], 5s);
  EXPECT_EQ(pauses[2], 15s);
}

TEST_F(TokenGateTest, EmptySlotAsksOnceAndRunsWithTheTokenProvidedLater) {
  rt_.spawn([this]() -> awaitable<void> {
    co_await runtime::sleep(10min);
    parts_.provide("late", "https://api.example.test/base");
  });
  const auto start = rt_.now();
  ScriptedOperation script{{1}, {}, {}};
  EXPECT_EQ(run(script), 1);
  EXPECT_EQ(script.tokens, std::vector<std::string>{"late"});
  // The exact match shows that the call resumes at the moment of the provide, with no polling
  // delay on top.
  EXPECT_EQ(rt_.now() - start, 10min);
  auto asked = events_.entries();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, "session_engine:token_needed");
  EXPECT_EQ(asked[0].payload.dump(), R"({"reason":"expired"})");
}

TEST_F(TokenGateTest, ClearWakesTheWaiterWhichAsksAgain) {
  // Timeline: the gate asks at 0 min, the clear at 1 min wakes it to a slot that is still empty,
  // so it asks a second time, and the provide at 2 min lets the call run.
  rt_.spawn([this]() -> awaitable<void> {
    co_await runtime::sleep(1min);
    parts_.clear();
    co_await runtime::sleep(1min);
    parts_.provide("tok");
  });
  ScriptedOperation script{{1}, {}, {}};
  EXPECT_EQ(run(script), 1);
  auto asked = events_.named("session_engine:token_needed");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].payload.dump(), R"({"reason":"expired"})");
}

TEST_F(TokenGateTest, ProvideBetweenTheCheckAndTheWaitIsNotLost) {
  // The provide lands while the event is being emitted: after the slot was found empty, before
  // the wait begins. The waiter registered first, so it still wakes.
  events_.on_event([&](const EventLog::Entry&) { parts_.provide("raced"); });
  ScriptedOperation script{{1}, {}, {}};
  const auto start = rt_.now();
  EXPECT_EQ(run(script), 1);
  EXPECT_EQ(script.tokens, std::vector<std::string>{"raced"});
  // A missed wake could only end through a timer, which would have moved the virtual clock.
  EXPECT_EQ(rt_.now(), start) << "no time passed: the wake was not missed";
}

TEST_F(TokenGateTest, TokenPresentWaitsForNothing) {
  parts_.provide("tok");
  // Calls wait_for_token directly, so the result shows the gate alone, without an operation or the
  // retry loop.
  auto waited = rt_.block_on([&]() -> awaitable<std::expected<void, std::string>> {
    TokenGate gate(context_, 1);
    co_return co_await gate.wait_for_token("expired");
  });
  EXPECT_TRUE(waited.has_value());
  EXPECT_TRUE(events_.entries().empty());
}

TEST_F(TokenGateTest, CancelEndsTheTokenWaitAndTheBackOff) {
  // The cancel comes at 3 s, while the first run is still waiting for a token; its operation is
  // therefore never sent.
  rt_.spawn([this]() -> awaitable<void> {
    co_await runtime::sleep(3s);
    parts_.cancel.cancel();
  });
  ScriptedOperation waiting{{1}, {}, {}};
  EXPECT_EQ(run(waiting), std::unexpected(std::string("cancelled")));
  EXPECT_TRUE(waiting.tokens.empty());

  parts_.provide("tok");
  // This run starts after the cancel. The operation still goes out once, and the pause that would
  // follow the network error ends the call with "cancelled" in place of a second send.
  ScriptedOperation backing_off{{std::unexpected(network())}, {}, {}};
  EXPECT_EQ(run(backing_off), std::unexpected(std::string("cancelled")));
  EXPECT_EQ(backing_off.tokens.size(), 1u);
}

TEST_F(TokenGateTest, AWaitWithoutAnswerEndsWithTokenUnavailable) {
  const auto start = rt_.now();
  ScriptedOperation script{{1}, {}, {}};
  auto result = run(script);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "token unavailable: no token was provided within 30 min");
  // The wait ends exactly at the limit. The 30 min in the text above is written out, so a change
  // of kTokenWaitLimit has to be made there too.
  EXPECT_EQ(rt_.now() - start, kTokenWaitLimit);
  EXPECT_TRUE(script.tokens.empty());
}

TEST_F(TokenGateTest, ATaskOfAPreviousUserNeverUsesTheNewUsersToken) {
  parts_.provide("old-user-token");
  {
    // The engine switched users: the slot now belongs to generation 2.
    auto slot = parts_.credentials->try_lock().value();
    // Only the generation changes; the old token stays in the slot, so the refusal below can only
    // come from the generation check. The block ends the guard before the gate needs the slot.
    slot->user_generation = 2;
  }
  ScriptedOperation script{{1}, {}, {}};
  EXPECT_EQ(run(script, "Create session", 1), std::unexpected(user_changed_text()));
  EXPECT_TRUE(script.tokens.empty());

  // A waiter of the previous user woken by the switch gives up as well.
  parts_.clear();
  rt_.spawn([this]() -> awaitable<void> {
    co_await runtime::sleep(1s);
    {
      auto slot = parts_.credentials->try_lock().value();
      slot->user_generation = 3;
      slot->credentials = EngineCredentials{"new-user-token", "https://api.example.test"};
    }
    // The slot was written by hand here, so the wake has to be sent by hand too. It follows the
    // inner block, when the guard is gone and a woken waiter can take the slot.
    parts_.changed->notify_waiters();
  });
  ScriptedOperation waiting{{1}, {}, {}};
  // Runs as generation 2, the value set above, and so waits until the switch to 3 at one second. A
  // token is present by then, yet the call must fail.
  EXPECT_EQ(run(waiting, "Create session", 2), std::unexpected(user_changed_text()));
  EXPECT_TRUE(waiting.tokens.empty());
}

}  // namespace
}  // namespace tavio::app::engine
