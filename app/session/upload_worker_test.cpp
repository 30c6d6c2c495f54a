// The upload worker and result handler against the fake cloud API over TLS, and the token
// refresh that sends every refused chunk again: order, counters, events, last_error.

#include "app/session/upload_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/session/session_test_support.h"
#include "runtime/runtime.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tavio::app {
namespace {

using boost::asio::awaitable;
using testing::FakeCloudApi;
using testing::ScriptedResponse;
using testing_support::RecordedEvents;
using testing_support::state_reaches;

// The session and recording ids in this path are the "s-1" and "r-1" that configure gives the
// client. Change them together, or the uploads miss the scripted route.
constexpr const char* kWorkerTranscribe =
    "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1:transcribe";

// The payload is one letter repeated, picked by index % 26, so chunk 1 is all 'b' and chunk 26 all
// 'a'. The size is the caller's choice, which lets a test tell from the byte total which chunks
// were counted.
UploadChunk chunk(std::uint64_t index, std::size_t bytes) {
  return UploadChunk{std::string(bytes, static_cast<char>('a' + index % 26)), index, 1000 * index};
}

class UploadWorkerTest : public ::testing::Test {
 protected:
  // The plain answer for tests that script nothing. A test that calls route again for this path
  // gets its own script from the first answer on.
  UploadWorkerTest() { api_.route("POST", kWorkerTranscribe, {ScriptedResponse::json("{}")}); }

  // Configures the session as a start would: client, worker, handler.
  awaitable<void> configure(std::string token) {
    net::ClientOptions options;
    // The client has to trust the fake's certificate, or no upload gets past the TLS handshake.
    options.ca_file = api_.ca_file();
    auto client = *UploadClient::create(api_.base_url(), std::move(token), "s-1", "r-1", options);
    // The only sender goes to the worker and the receiver to the handler, so the handler's queue
    // ends once the worker has gone. drain relies on that.
    auto [outcome_tx, outcome_rx] = runtime::mpsc::channel<UploadOutcome>(kUploadResultsCapacity);
    // The worker gets a copy of the client and the session keeps the other one. A refresh goes
    // through the session, yet the tests below expect the worker's next request to carry the new
    // token, so the copies have to share it.
    auto spawned = spawn_upload_worker(client, std::move(outcome_tx));
    handler_ = runtime::Runtime::current()->spawn(
        run_upload_result_handler(events_.sink(), session_, std::move(outcome_rx)));
    // All the fields are set under one lock, so nobody who takes it can see an active session
    // without a queue or worker.
    auto state = co_await session_.inner->lock();
    state->upload_client = std::move(client);
    state->chunk_tx = std::move(spawned.chunk_tx);
    state->worker_handle = std::move(spawned.worker_handle);
    state->is_active = true;
  }

  // Puts a chunk straight into the queue without looking at paused. It does not wait: false means
  // that the queue did not take the chunk.
  awaitable<bool> queue(UploadChunk c) {
    auto state = co_await session_.inner->lock();
    co_return state->chunk_tx->try_send(std::move(c)).has_value();
  }

  // Closes the queue as a stop would, and waits for both tasks.
  awaitable<void> drain() {
    // The handle is taken out under the lock and joined after the lock is released. The handler
    // needs the same lock to record the last outcomes, so joining while holding it would leave
    // both sides waiting. Call configure first, since the handle must be there.
    std::optional<runtime::JoinHandle<void>> worker;
    {
      auto state = co_await session_.inner->lock();
      // Dropping the session's sender ends the worker's queue. Chunks already in it are still
      // uploaded before the worker exits.
      state->chunk_tx.reset();
      worker = std::move(state->worker_handle);
    }
    (void)co_await worker->join();
    (void)co_await handler_.join();
  }

  // Indices of the chunks the service accepted, in arrival order.
  std::vector<std::string> accepted_indices() const {
    std::vector<std::string> out;
    for (const auto& r : api_.requests_to("POST", kWorkerTranscribe)) {
      const auto token = r.header("Authorization").value_or("");
      // The token on the request decides, not the status of the answer. Requests without an
      // "index" part are passed over.
      if (accepted_.contains(token) && r.part("index")) out.push_back(r.part("index")->content);
    }
    return out;
  }

  FakeCloudApi api_;
  // Whole header values, with the "Bearer " prefix, because they are compared with the complete
  // Authorization header.
  std::set<std::string> accepted_{"Bearer tok-1"};
  QuorvelleOnlineSession session_;
  RecordedEvents events_;
  runtime::JoinHandle<void> handler_;
  testing::LogCapture logs_{"debug"};
  // Declared last and so destroyed first, while the API, session and event sink that its tasks use
  // still exist. Virtual time lets a test sleep for seconds on the run time without waiting that
  // long.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
};

TEST_F(UploadWorkerTest, ChunksAreUploadedInOrderAndCounted) {
  auto status = rt_.block_on([&]() -> awaitable<OnlineSessionStatus> {
    co_await configure("tok-1");
    // Checks inside the coroutines use EXPECT, because the ASSERT macros contain a plain return,
    // which a coroutine may not have.
    for (std::uint64_t i = 1; i <= 3; ++i) EXPECT_TRUE(co_await queue(chunk(i, 1000 * i)));
    co_await drain();
    co_return co_await session_.status();
  });
  EXPECT_EQ(accepted_indices(), (std::vector<std::string>{"1", "2", "3"}));
  auto states = events_.named(kStreamStateEvent);
  ASSERT_EQ(states.size(), 3u);
  // Each event carries running totals, not the size of its own chunk: 1000, then 1000 + 2000 =
  // 3000, then 3000 + 3000 = 6000.
  const std::vector<std::pair<int, int>> totals{{1000, 1}, {3000, 2}, {6000, 3}};
  for (std::size_t i = 0; i < 3; ++i) {
    // Comparing the dumped text checks the order of the members too, which the ordered JSON type
    // keeps as inserted.
    EXPECT_EQ(states[i].second.dump(),
              nlohmann::ordered_json({{"type", "uploading"},
                                      {"bytesUploaded", totals[i].first},
                                      {"chunksUploaded", totals[i].second}})
                  .dump());
  }
  EXPECT_EQ(status.bytes_uploaded, 6000u);
  EXPECT_EQ(status.chunks_uploaded, 3u);
  EXPECT_EQ(status.last_error, std::nullopt);
  // One list for both searches, so that the two iterators belong to the same vector and can be
  // compared. The handler must exit last, or outcomes the worker had already sent could go
  // uncounted.
  const auto messages = logs_.messages();
  auto worker_exit =
      std::find(messages.begin(), messages.end(), "online_session: upload worker exited");
  auto handler_exit =
      std::find(messages.begin(), messages.end(), "online_session: result handler exited");
  ASSERT_NE(worker_exit, messages.end());
  ASSERT_NE(handler_exit, messages.end());
  EXPECT_LT(worker_exit, handler_exit);
}

TEST_F(UploadWorkerTest, AFailureIsReportedAndTheWorkerGoesOn) {
  // The first upload gets the 500 and the second succeeds, so the order of the script matters.
  api_.route("POST", kWorkerTranscribe,
             {ScriptedResponse::text("BODY-MARK broke", 500), ScriptedResponse::json("{}")});
  std::optional<std::string> error_after_failure;
  auto status = rt_.block_on([&]() -> awaitable<OnlineSessionStatus> {
    co_await configure("tok-1");
    EXPECT_TRUE(co_await queue(chunk(1, 100)));
    // The failure has to be seen before chunk 2 is queued, because a successful upload clears
    // last_error again, as the final status shows.
    EXPECT_TRUE(
        co_await state_reaches(session_, [](const auto& s) { return s.last_error.has_value(); }));
    error_after_failure = (co_await session_.inner->lock())->last_error;
    EXPECT_TRUE(co_await queue(chunk(2, 200)));
    co_await drain();
    co_return co_await session_.status();
  });
  ASSERT_TRUE(error_after_failure);
  // Only the beginning is compared, because the answer's body may follow in the text.
  EXPECT_TRUE(error_after_failure->starts_with("Http: upload failed: 500 Internal Server Error"));
  auto states = events_.named(kStreamStateEvent);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].second["type"], "failed");
  EXPECT_EQ(states[0].second["code"], "UPLOAD_FAILED");
  EXPECT_EQ(states[0].second["message"], *error_after_failure);
  EXPECT_EQ(states[0].second["recoverable"], true);
  EXPECT_EQ(states[1].second["type"], "uploading");
  EXPECT_EQ(status.chunks_uploaded, 1u);
  // Only chunk 2 counts; the 100 bytes of the failed chunk are left out.
  EXPECT_EQ(status.bytes_uploaded, 200u);
  EXPECT_EQ(status.last_error, std::nullopt);
  // The answer body reaches the UI's text, never a line the crash service sees.
  EXPECT_FALSE(logs_.first_mention("BODY-MARK", log::Level::info).has_value());
  EXPECT_TRUE(logs_.contains("online_session: chunk upload failed: Http: upload failed: 500"));
}

TEST_F(UploadWorkerTest, EveryRefusedChunkIsSentAgainInOrderAfterTheRefresh) {
  // From here on the fake checks the token of each request, so changing this list plays the part
  // of an expiring token.
  api_.accept_tokens({"tok-1"});
  auto status = rt_.block_on([&]() -> awaitable<OnlineSessionStatus> {
    co_await configure("tok-1");
    EXPECT_TRUE(co_await queue(chunk(1, 100)));
    EXPECT_TRUE(
        co_await state_reaches(session_, [](const auto& s) { return s.chunks_uploaded == 1; }));
    // The token expires: the next three chunks are refused one after another.
    api_.accept_tokens({"tok-2"});
    for (std::uint64_t i = 2; i <= 4; ++i) EXPECT_TRUE(co_await queue(chunk(i, 100 * i)));
    // Waiting for all three matters: a refresh that came earlier would find fewer parked chunks,
    // and the order checked at the end would depend on timing.
    EXPECT_TRUE(co_await state_reaches(session_,
                                       [](const auto& s) { return s.parked_chunks.size() == 3; }));
    {
      auto state = co_await session_.inner->lock();
      EXPECT_TRUE(state->paused);
      EXPECT_EQ(state->last_error, "auth token expired");
      EXPECT_EQ(state->chunks_uploaded, 1u);
      EXPECT_EQ(state->bytes_uploaded, 100u);
      std::vector<std::uint64_t> parked;
      for (const auto& c : state->parked_chunks) parked.push_back(c.index);
      EXPECT_EQ(parked, (std::vector<std::uint64_t>{2, 3, 4}));
    }
    // Three refusals, one event: only the first one of an episode asks the UI.
    EXPECT_EQ(events_.named(kTokenRefreshNeededEvent).size(), 1u);

    co_await session_.refresh_token("tok-2");
    // One chunk was counted before the refusals, so the three sent again bring the count to 4.
    EXPECT_TRUE(
        co_await state_reaches(session_, [](const auto& s) { return s.chunks_uploaded == 4; }));
    {
      auto state = co_await session_.inner->lock();
      EXPECT_FALSE(state->paused);
      EXPECT_TRUE(state->parked_chunks.empty());
      EXPECT_EQ(state->token, "tok-2");
    }
    // A second refusal is a new episode: the UI is asked again.
    api_.accept_tokens({"tok-3"});
    EXPECT_TRUE(co_await queue(chunk(5, 500)));
    EXPECT_TRUE(co_await state_reaches(session_,
                                       [](const auto& s) { return s.parked_chunks.size() == 1; }));
    co_await session_.refresh_token("tok-3");
    // The parked chunk is back in the queue when refresh_token returns, so closing the queue at
    // once still lets chunk 5 go out.
    co_await drain();
    co_return co_await session_.status();
  });
  // Every attempt in arrival order: the refused ones, then the same chunks again, in order.
  std::vector<std::string> order;
  for (const auto& r : api_.requests_to("POST", kWorkerTranscribe))
    order.push_back(r.part("index")->content);
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4", "2", "3", "4", "5", "5"}));
  EXPECT_EQ(status.chunks_uploaded, 5u);
  // Chunks 2 to 5 went out twice but count once each, which gives 1500 bytes from nine requests.
  EXPECT_EQ(status.bytes_uploaded, 100u + 200 + 300 + 400 + 500);
  EXPECT_EQ(events_.named(kTokenRefreshNeededEvent).size(), 2u);
  EXPECT_EQ(events_.named(kTokenRefreshNeededEvent)[0].second, nullptr);
  // A refusal is not a failure: no "failed" stream state.
  for (const auto& [name, payload] : events_.named(kStreamStateEvent))
    EXPECT_EQ(payload["type"], "uploading");
  EXPECT_FALSE(logs_.first_mention("tok-2", log::Level::trace).has_value());
}

TEST_F(UploadWorkerTest, ARefusalOfAnUploadBegunBeforeTheRefreshIsSentAgainWithoutAsking) {
  // The delay holds the 401 back long enough for the token to be replaced first. Without it the
  // refusal would meet the old token and the chunk would be parked.
  api_.route("POST", kWorkerTranscribe,
             {ScriptedResponse::json("{}", 401).with_delay(std::chrono::milliseconds(800)),
              ScriptedResponse::json("{}")});
  rt_.block_on([&]() -> awaitable<void> {
    co_await configure("tok-1");
    EXPECT_TRUE(co_await queue(chunk(1, 100)));
  });
  // The token is replaced while the upload with the old one waits for its answer.
  ASSERT_TRUE(testing::eventually([&] { return api_.requests().size() == 1; }));
  // This makes the client's token newer than the token_generation the refused chunk will carry.
  // That difference tells the handler that a new token is already there, so it need not pause or
  // ask.
  rt_.block_on([&]() -> awaitable<void> { co_await session_.refresh_token("tok-2"); });
  auto status = rt_.block_on([&]() -> awaitable<OnlineSessionStatus> {
    EXPECT_TRUE(
        co_await state_reaches(session_, [](const auto& s) { return s.chunks_uploaded == 1; }));
    {
      auto state = co_await session_.inner->lock();
      EXPECT_FALSE(state->paused);
      EXPECT_TRUE(state->parked_chunks.empty());
    }
    co_await drain();
    co_return co_await session_.status();
  });
  EXPECT_TRUE(events_.named(kTokenRefreshNeededEvent).empty());
  auto sent = api_.requests_to("POST", kWorkerTranscribe);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(sent[1].part("index")->content, "1");
  EXPECT_EQ(status.chunks_uploaded, 1u);
  EXPECT_EQ(status.last_error, std::nullopt);
}

TEST_F(UploadWorkerTest, TheRefreshWaitsForRoomRatherThanDroppingAChunk) {
  // No worker: the queue is filled by hand and drained by the test.
  auto [tx, rx] = runtime::mpsc::channel<UploadChunk>(kUploadQueueCapacity);
  rt_.block_on([&]() -> awaitable<void> {
    {
      auto state = co_await session_.inner->lock();
      state->chunk_tx = tx;
      // Leaves exactly one free place, so the first parked chunk fits and the second has to wait.
      // Indices start at 101 to tell these chunks from the parked 1 to 3.
      for (std::uint64_t i = 1; i <= kUploadQueueCapacity - 1; ++i)
        EXPECT_TRUE(state->chunk_tx->try_send(chunk(100 + i, 1)));
      for (std::uint64_t i = 1; i <= 3; ++i) state->parked_chunks.push_back(chunk(i, 10));
      state->paused = true;
      state->token_requested = true;
    }
    // Started as a task of its own, since it cannot finish until this coroutine receives. Awaiting
    // it here would block for good.
    auto refresh = runtime::Runtime::current()->spawn(session_.refresh_token("tok-new"));
    co_await runtime::sleep(std::chrono::seconds(5));
    EXPECT_FALSE(refresh.is_finished());
    // Getting the lock at this point also shows that the refresh does not hold it while it waits
    // for room.
    EXPECT_TRUE((co_await session_.inner->lock())->paused)
        << "no new chunk may overtake the parked ones";
    std::vector<std::uint64_t> received;
    // The loop counts instead of waiting for the queue to end, because the test and the state
    // still hold senders and keep it open.
    while (received.size() < kUploadQueueCapacity - 1 + 3) {
      auto next = co_await rx.recv();
      EXPECT_TRUE(next.has_value());
      // EXPECT does not stop the test, so the loop has to end before the empty value is read.
      if (!next) break;
      received.push_back(next->index);
    }
    (void)co_await refresh.join();
    EXPECT_EQ(std::vector<std::uint64_t>(received.end() - 3, received.end()),
              (std::vector<std::uint64_t>{1, 2, 3}));
    auto state = co_await session_.inner->lock();
    EXPECT_FALSE(state->paused);
    EXPECT_FALSE(state->token_requested);
    EXPECT_EQ(state->last_error, std::nullopt);
  });
}

TEST_F(UploadWorkerTest, AClosedQueueLosesTheParkedChunksWithAWarning) {
  rt_.block_on([&]() -> awaitable<void> {
    {
      // The state gets a copy of the sender, which outlives this block, while the receiver dies
      // with it. The session is left with a sender nobody reads from.
      auto [tx, rx] = runtime::mpsc::channel<UploadChunk>(kUploadQueueCapacity);
      auto state = co_await session_.inner->lock();
      state->chunk_tx = tx;
      state->parked_chunks.push_back(chunk(1, 10));
      state->paused = true;
    }  // the receiver is gone: the worker has ended
    co_await session_.refresh_token("tok-new");
    auto state = co_await session_.inner->lock();
    // The refresh gives up instead of waiting for room that cannot come. It empties the parked
    // list and lifts the pause, so the session is not stuck behind a lost chunk.
    EXPECT_EQ(state->last_error, "retry send failed");
    EXPECT_TRUE(state->parked_chunks.empty());
    EXPECT_FALSE(state->paused);
  });
  EXPECT_TRUE(logs_.contains("online_session: retry send failed after token refresh (queue full)"));
}

}  // namespace
}  // namespace tavio::app
