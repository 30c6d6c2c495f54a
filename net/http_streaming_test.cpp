/*
 * Runs an HTTP client against a scripted local server and checks streamed bodies, server-sent
 * events, time-outs and cancellation. A test scripts a path or opens an event channel, builds a
 * client with limits chosen for the case, and drives a coroutine to its end on a fresh io_context.
 * Since the coroutine can reach the channel, the server sends at a chosen point of the client's
 * progress. Some outcomes are checked inside the coroutine, others are returned as a string, index
 * or optional error. The count of active transfers shows whether a finished or abandoned request
 * left anything behind.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "net/http_client.h"
#include "net/http_test_support.h"
#include "net/sse_stream.h"
#include "testing/local_http_server.h"
#include "testing/time_bounds.h"

namespace tavio::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using tavio::testing::LocalHttpServer;
using tavio::testing::ScriptedResponse;
using Clock = std::chrono::steady_clock;
using Result = std::expected<Response, HttpError>;

// Lets the caller adjust default options before the client is built. The check on configure
// matters because calling an empty std::function throws; a client that cannot be created throws
// too, which ends the test as failed.
HttpClient make_streaming_client(const std::function<void(ClientOptions&)>& configure = {}) {
  ClientOptions options;
  if (configure) configure(options);
  auto client = HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error().message());
  return std::move(*client);
}

// Bytes that change with their place, so that a lost, doubled or moved run shows.
std::string patterned_body(std::size_t size, std::size_t step, std::size_t stride) {
  std::string body(size, '\0');
  // Within one stride the bytes repeat every 256 places, and each new stride shifts them by one.
  // With step 7 and stride 4096, byte 256 is 0 like byte 0, but byte 4096 is 1, so even a run
  // moved by a multiple of 256 can be told apart.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * step + i / stride) % 256);
  return body;
}

// Suspends only the awaiting coroutine, so transfers on the same io_context go on meanwhile. It
// also serves as the losing or winning side of a race built with ||.
asio::awaitable<void> wait_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(SseStream, EventsArriveOneByOneAsTheServerSendsThem) {
  LocalHttpServer server;
  auto channel = server.sse("/consult-note", "POST");
  auto client = make_streaming_client([&](ClientOptions& o) { o.total_timeout = 10s; });

  // The coroutine reaches its captures through this temporary closure, which lives until the full
  // expression ends. That is long enough, because run() returns only after the coroutine has
  // finished.
  test::run([&]() -> asio::awaitable<void> {
    auto response = co_await client.send_streaming(
        Request::post(server.url("/consult-note")).json(nlohmann::json::object()));
    // The ASSERT macros contain a plain return, which a coroutine does not allow, hence EXPECT
    // followed by co_return. The streamed message is evaluated only on failure, so error() is not
    // called on a response that holds a value.
    EXPECT_TRUE(response) << response.error().message();
    if (!response) co_return;
    // The head is here although the server has not sent a single event yet.
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->head().headers.get("Content-Type"), "text/event-stream");
    // The response is moved in, so from here on the body is read through events alone.
    SseStream events(std::move(*response));

    channel->send_event("first", "progress", "1");
    auto first = co_await events.next_event();
    // Two layers are tested: the outer one is empty on an error, the inner one when the stream has
    // ended.
    EXPECT_TRUE(first && *first) << (first ? "ended" : first.error().message());
    if (!first || !*first) co_return;
    // SseEvent lists type, data, id, while send_event above was given data, type, id.
    EXPECT_EQ(**first, (SseEvent{"progress", "first", "1"}));

    // Sent only now, after the first event was in the client's hands.
    channel->send(": comment\r\ndata: line1\r\ndata: line2\r\n\r\n");
    auto second = co_await events.next_event();
    EXPECT_TRUE(second && *second);
    if (!second || !*second) co_return;
    // The comment line leaves no trace, the two data lines join with LF, the type falls back to
    // "message", and id "1" carries over from the first event.
    EXPECT_EQ(**second, (SseEvent{"message", "line1\nline2", "1"}));

    // One LF ends the line but no blank line ends the event, so closing here must yield a normal
    // end of stream: neither an event nor an error.
    channel->send("data: never finished\n");
    channel->close();
    auto end = co_await events.next_event();
    EXPECT_TRUE(end.has_value()) << end.error().message();
    if (end) {
      EXPECT_FALSE(end->has_value());
    }
  }());
}

TEST(StreamingResponse, LargeBodyReadSlowlyArrivesIntact) {
  LocalHttpServer server;
  const std::string body = patterned_body(4 * 1024 * 1024, 7, 4096);
  server.on("GET", "/big", ScriptedResponse::text(body));
  // Shorter than the 2500 ms pause below, so a client that counted its own pause as silence would
  // time out.
  auto client = make_streaming_client([&](ClientOptions& o) { o.read_idle_timeout = 2s; });

  // Errors come back as text in place of the body; the size check below then fails and prints
  // them.
  auto received = test::run([&]() -> asio::awaitable<std::string> {
    auto response = co_await client.send_streaming(Request::get(server.url("/big")));
    if (!response) co_return "error: " + response.error().message();
    // Let the transfer run into its buffer limit and pause before reading anything; the
    // pause must not count as the server being silent.
    co_await wait_for(2500ms);
    // Paused, libcurl leaves the rest in the socket: the transfer cannot have finished.
    EXPECT_EQ(client.active_transfers_for_test(), 1u);
    std::string all;
    for (int n = 0;; ++n) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) co_return "error: " + chunk.error().message();
      if (!*chunk) break;
      all += **chunk;
      // Short breaks, the first after chunk 0 and then after every 32nd, keep the reader slow
      // while the rest of the body comes in.
      if (n % 32 == 0) co_await wait_for(1ms);
    }
    co_return all;
  }());
  // The size is checked first, and only the first 200 characters are printed, enough to show an
  // error text.
  ASSERT_EQ(received.size(), body.size()) << received.substr(0, 200);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of 4 MiB, as EXPECT_EQ
  // would.
  EXPECT_TRUE(received == body);
}

// Two bodies read in turns, each paused again and again while the other is read, share one
// client and one thread; a third is dropped while paused. Each read gets every byte, and the
// client goes on serving requests after.
TEST(StreamingResponse, PausedStreamsSideBySideEachArriveIntact) {
  LocalHttpServer server;
  const std::string body = patterned_body(2 * 1024 * 1024, 5, 1000);
  server.on("GET", "/big", ScriptedResponse::text(body));
  server.on("GET", "/small", ScriptedResponse::text("ok"));
  auto client = make_streaming_client([&](ClientOptions& o) { o.read_idle_timeout = 2s; });

  auto received = test::run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto a = co_await client.send_streaming(Request::get(server.url("/big")));
    auto b = co_await client.send_streaming(Request::get(server.url("/big")));
    auto dropped = co_await client.send_streaming(Request::get(server.url("/big")));
    if (!a || !b || !dropped) co_return std::vector<std::string>{"error: no head"};
    // Nobody reads during this wait, so the three transfers can fill their buffers and pause.
    co_await wait_for(300ms);
    // Assigning an error destroys the response held here, which abandons its transfer while the
    // other two are still open.
    dropped = std::unexpected(HttpError(HttpErrorKind::cancelled, "dropped"));
    std::vector<std::string> out(2);
    bool a_done = false, b_done = false;
    for (int n = 0; !a_done || !b_done; ++n) {
      // The tuples hold pointers, so although the loop copies them, the bytes and the done flags
      // reach the variables outside.
      for (auto [response, into, done] :
           {std::tuple{&*a, &out[0], &a_done}, std::tuple{&*b, &out[1], &b_done}}) {
        // One stream may end before the other; a finished one is skipped and not read past its
        // end.
        if (*done) continue;
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return std::vector<std::string>{"error: " + chunk.error().message()};
        if (!*chunk) {
          *done = true;
          continue;
        }
        *into += **chunk;
      }
      if (n % 8 == 0) co_await wait_for(2ms);
    }
    // Requests made after the drop and the two full reads show that the client still works.
    for (int i = 0; i < 3; ++i) {
      auto small = co_await client.send(Request::get(server.url("/small")));
      if (!small || small->body != "ok") co_return std::vector<std::string>{"error: after"};
    }
    co_return out;
  }());
  // On an error the vector has one element, the message, so received[0] exists in either case.
  ASSERT_EQ(received.size(), 2u) << received[0];
  for (const auto& got : received) {
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
  }
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

// A body read whole is taken as it arrives, from wherever the reader stands: nothing read yet,
// the transfer paused at its buffer limit, or some pieces read one by one first.
TEST(StreamingResponse, ReadToEndGetsEveryByteInOrderFromWhereverItStarts) {
  LocalHttpServer server;
  const std::string body = patterned_body(4 * 1024 * 1024, 13, 65536);
  server.on("GET", "/big", ScriptedResponse::text(body));
  // Bounded, so that a transfer left paused fails the test instead of hanging it.
  auto client = make_streaming_client([&](ClientOptions& o) {
    o.read_idle_timeout = 2s;
    o.total_timeout = 20s;
  });
  // A starting position for read_to_end: how long to leave the body unread, then how many chunks
  // to take singly.
  struct Case {
    const char* what;
    std::chrono::milliseconds wait_first;
    int pieces_first;
  };
  for (const Case& c :
       {Case{"at once", 0ms, 0}, Case{"after a pause", 700ms, 0}, Case{"after pieces", 700ms, 3}}) {
    auto received = test::run([&]() -> asio::awaitable<std::string> {
      auto response = co_await client.send_streaming(Request::get(server.url("/big")));
      if (!response) co_return "error: " + response.error().message();
      if (c.wait_first > 0ms) {
        co_await wait_for(c.wait_first);
        // The body is far larger than what the client buffers, so after the wait the transfer must
        // still be open. The wait of 700 ms stays below the 2 s read-idle limit.
        EXPECT_EQ(client.active_transfers_for_test(), 1u) << c.what << ": not paused";
      }
      std::string all;
      for (int i = 0; i < c.pieces_first; ++i) {
        auto chunk = co_await response->next_chunk();
        if (!chunk || !*chunk) co_return "error: no piece";
        all += **chunk;
      }
      // Returns only what was not yet handed out, so the pieces taken before go in front of it to
      // rebuild the body.
      auto rest = co_await response->read_to_end();
      if (!rest) co_return "error: " + rest.error().message();
      co_return all + *rest;
    }());
    ASSERT_EQ(received.size(), body.size()) << c.what << ": " << received.substr(0, 200);
    EXPECT_TRUE(received == body) << c.what;
  }
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

// Without a length announced: a cancelled read leaves the stream to the next reader, and the
// request's size limit still bounds what a read takes.
TEST(StreamingResponse, ReadToEndOfAStreamIsCancellableAndBounded) {
  LocalHttpServer server;
  auto channel = server.sse("/events");
  auto client = make_streaming_client([&](ClientOptions& o) {
    o.total_timeout = 10s;
    // The two events below take 11 and 13 bytes, well inside this limit; the comment line of 1201
    // bytes goes past it by itself.
    o.max_response_bytes = 1000;
  });
  test::run([&]() -> asio::awaitable<void> {
    auto response = co_await client.send_streaming(Request::get(server.url("/events")));
    EXPECT_TRUE(response) << response.error().message();
    if (!response) co_return;
    // The server has sent no event yet, so the timer wins and the read is cancelled. Index 1 names
    // the right-hand side of ||.
    auto raced = co_await (response->read_to_end() || wait_for(200ms));
    EXPECT_EQ(raced.index(), 1u);

    channel->send_event("two");
    channel->send_event("three");
    // The events were sent separately, but a chunk follows what the network delivered. It may hold
    // the first event or both, which is why two texts are accepted at the end.
    auto chunk = co_await response->next_chunk();
    EXPECT_TRUE(chunk && *chunk);
    std::string all = chunk && *chunk ? **chunk : "";
    // Past the limit the transfer ends, however the reader takes the body.
    channel->send(std::string(1200, ':') + "\n");
    auto rest = co_await response->read_to_end();
    // The message is built only if the read succeeded unexpectedly, and just then *rest has a
    // value.
    EXPECT_FALSE(rest) << all + *rest;
    if (!rest) {
      EXPECT_EQ(rest.error().kind(), HttpErrorKind::too_large) << rest.error().message();
    }
    EXPECT_TRUE(all == "data: two\n\n" || all == "data: two\n\ndata: three\n\n") << all;
  }());
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

// Giving up on a wait for the next chunk must not end the transfer or lose what arrives
// afterwards.
TEST(StreamingResponse, CancelledWaitLeavesTheStreamUsable) {
  LocalHttpServer server;
  auto channel = server.sse("/events");
  auto client = make_streaming_client([&](ClientOptions& o) { o.total_timeout = 10s; });

  test::run([&]() -> asio::awaitable<void> {
    auto response = co_await client.send_streaming(Request::get(server.url("/events")));
    EXPECT_TRUE(response);
    if (!response) co_return;
    auto raced = co_await (response->next_chunk() || wait_for(100ms));
    EXPECT_EQ(raced.index(), 1u);

    // Sent after the cancelled wait, so the next read shows that the abandoned one neither
    // swallowed these bytes nor broke the stream.
    channel->send_event("late");
    auto chunk = co_await response->next_chunk();
    EXPECT_TRUE(chunk && *chunk);
    if (chunk && *chunk) {
      EXPECT_EQ(**chunk, "data: late\n\n");
    }
    channel->close();
    // The only event has been consumed, so reading to the end gives an empty string, not an error.
    auto rest = co_await response->read_to_end();
    EXPECT_TRUE(rest);
    if (rest) {
      EXPECT_EQ(*rest, "");
    }
  }());
}

TEST(StreamingResponse, DroppingTheResponseClosesTheConnection) {
  LocalHttpServer server;
  auto channel = server.sse("/events");
  auto client = make_streaming_client();
  // The response is local to the coroutine and destroyed when it ends. The channel is not closed
  // by the test, so the connection has to be ended from the client's side.
  test::run([&]() -> asio::awaitable<void> {
    auto response = co_await client.send_streaming(Request::get(server.url("/events")));
    EXPECT_TRUE(response);
  }());
  EXPECT_TRUE(channel->wait_client_gone(3s));
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

// ---- time-outs ----------------------------------------------------------------------------

TEST(HttpTimeouts, ReadIdleEndsARequestThatStopsSendingBytes) {
  LocalHttpServer server;
  // Later than the bound below: a client that missed its read-idle time-out fails it.
  server.on("GET", "/silent",
            ScriptedResponse::text("late").with_delay(testing::hang_bound(300ms) + 2s));
  server.on("GET", "/stalled",
            ScriptedResponse::text(std::string(2000, 'x'))
                .with_fault(ScriptedResponse::Fault::stall_mid_body));
  auto client = make_streaming_client([&](ClientOptions& o) { o.read_idle_timeout = 300ms; });
  // The first path sends nothing in time, the second begins its body and stops. Both must run into
  // the same time-out.
  for (const char* path : {"/silent", "/stalled"}) {
    auto started = Clock::now();
    auto res = test::run(client.send(Request::get(server.url(path))));
    auto elapsed = Clock::now() - started;
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().kind(), HttpErrorKind::timeout) << path << ": " << res.error().message();
    EXPECT_EQ(res.error().timeout(), TimeoutKind::read_idle) << path;
    // The server took the connection, so the failure must not be reported as one of connecting.
    EXPECT_FALSE(res.error().is_connect()) << path;
    // The lower bound catches a time-out that fires early, the upper one a request that hangs.
    EXPECT_GE(elapsed, 300ms) << path;
    EXPECT_LT(elapsed, testing::hang_bound(300ms)) << path;
  }
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

TEST(HttpTimeouts, ReadIdleAlsoWatchesAStreamedBody) {
  // Both ways of reading are covered, with a new server and client for each.
  for (bool whole : {false, true}) {
    LocalHttpServer server;
    auto channel = server.sse("/events");
    auto client = make_streaming_client();
    auto request = Request::get(server.url("/events"));
    // Set on the request and not on the client, so this also covers the limit given per request.
    request.read_idle_timeout = 300ms;
    auto error = test::run([&]() -> asio::awaitable<std::optional<HttpError>> {
      auto response = co_await client.send_streaming(request);
      if (!response) co_return response.error();
      // One event and then silence: the first chunk arrives, and the time-out has to hit the
      // second read, or read_to_end in the other round.
      channel->send_event("one");
      if (whole) {
        auto rest = co_await response->read_to_end();
        if (!rest) co_return rest.error();
        co_return std::nullopt;
      }
      auto first = co_await response->next_chunk();
      if (!first) co_return first.error();
      auto second = co_await response->next_chunk();
      if (!second) co_return second.error();
      co_return std::nullopt;
    }());
    // An empty optional means that the reads finished without an error, so the time-out did not
    // fire.
    ASSERT_TRUE(error.has_value()) << (whole ? "read whole" : "piece by piece");
    EXPECT_EQ(error->timeout(), TimeoutKind::read_idle) << error->message();
  }
}

TEST(HttpTimeouts, TotalTimeoutEndsARequestThatKeepsTrickling) {
  LocalHttpServer server;
  auto channel = server.sse("/trickle");
  // Comment lines every few milliseconds keep the read-idle time-out from firing. Its margin is
  // wide because on a loaded machine the trickling thread may start late.
  std::thread trickle([&] { channel->wait_client_gone(8s); });
  auto client = make_streaming_client([&](ClientOptions& o) {
    // The total limit is longer than the read-idle limit, so reaching it requires bytes that keep
    // resetting the idle one.
    o.total_timeout = 1500ms;
    o.read_idle_timeout = 600ms;
  });
  auto started = Clock::now();
  auto res = test::run(client.send(Request::get(server.url("/trickle"))));
  auto elapsed = Clock::now() - started;
  // Joined before any ASSERT, which may return from the test: destroying a thread that is still
  // joinable calls std::terminate. The elapsed time is taken earlier so that it leaves out the
  // join.
  trickle.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), HttpErrorKind::timeout) << res.error().message();
  EXPECT_EQ(res.error().timeout(), TimeoutKind::total);
  EXPECT_GE(elapsed, 1500ms);
  EXPECT_LT(elapsed, testing::hang_bound(1500ms));
}

// ---- cancellation -------------------------------------------------------------------------

TEST(HttpCancellation, LosingARaceStopsTheTransferAtOnce) {
  LocalHttpServer server;
  auto channel = server.sse("/hang");  // never ends
  auto client = make_streaming_client();
  auto started = Clock::now();
  auto outcome = test::run([&]() -> asio::awaitable<std::size_t> {
    // The || operator cancels the loser and waits for it to finish before it returns, so the
    // transfer count can be checked as soon as run() is back.
    auto raced = co_await (client.send(Request::get(server.url("/hang"))) || wait_for(200ms));
    co_return raced.index();
  }());
  EXPECT_EQ(outcome, 1u);
  // Ten times the 200 ms of the timer, to leave room for a slow machine.
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
  EXPECT_TRUE(channel->wait_client_gone(3s));
}

// Cancellation ends the await as any Asio operation's does: with operation_aborted.
TEST(HttpCancellation, CancelledRequestEndsWithOperationAborted) {
  LocalHttpServer server;
  auto channel = server.sse("/hang");
  // Bounded, so that a cancellation that does not arrive fails the test instead of hanging it.
  auto client = make_streaming_client([](ClientOptions& o) { o.total_timeout = 5s; });

  for (auto type : {asio::cancellation_type::terminal, asio::cancellation_type::partial,
                    asio::cancellation_type::total}) {
    // Each round gets its own context, signal and result, so nothing carries over from the kind of
    // cancellation tried before.
    asio::io_context io;
    asio::cancellation_signal signal;
    std::optional<Result> result;
    std::exception_ptr thrown;
    // The closure has a name because the coroutine uses its captures until io.run() returns; a
    // temporary would be gone by then.
    auto task = [&]() -> asio::awaitable<Result> {
      // Let every kind of cancellation through, not only terminal (the default).
      co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
      auto r = co_await client.send(Request::get(server.url("/hang")));
      co_return r;
    };
    asio::co_spawn(io, task(),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, Result r) {
                     // When an exception is passed, r holds no outcome of the request, so it is
                     // kept only without one.
                     thrown = e;
                     if (!e) result = std::move(r);
                   }));
    // The signal is emitted from a handler inside io.run(), on the same thread as the coroutine,
    // since a cancellation signal must not be used from two threads at once.
    asio::steady_timer timer(io, 100ms);
    timer.async_wait([&](boost::system::error_code) { signal.emit(type); });
    auto started = Clock::now();
    io.run();
    EXPECT_LT(Clock::now() - started, 2s);
    // Not even an error value may come back: cancellation has to surface as an exception and not
    // as an HttpError.
    EXPECT_FALSE(result.has_value()) << (result && !*result ? (*result).error().message() : "");
    // Must stop the test here, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(thrown);
    try {
      std::rethrow_exception(thrown);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
  }
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
  EXPECT_TRUE(channel->wait_client_gone(3s));
}

// Here the race is lost before send_streaming has a response to hand over, so no Response object
// exists whose destruction could end the transfer.
TEST(HttpCancellation, StreamingRequestCancelledBeforeItsHead) {
  LocalHttpServer server;
  // The delay is longer than the 2 s bound below, so a client that waited for the head would fail
  // it.
  server.on("GET", "/slow-head", ScriptedResponse::text("x").with_delay(3s));
  auto client = make_streaming_client();
  auto started = Clock::now();
  auto outcome = test::run([&]() -> asio::awaitable<std::size_t> {
    auto raced =
        co_await (client.send_streaming(Request::get(server.url("/slow-head"))) || wait_for(100ms));
    co_return raced.index();
  }());
  EXPECT_EQ(outcome, 1u);
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

}  // namespace
}  // namespace tavio::net
