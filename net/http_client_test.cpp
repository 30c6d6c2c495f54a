/*
 * Runs HttpClient against real sockets on the loopback address and checks both ends of each
 * exchange. A typical test scripts a server, builds a client with make_client, pushes a request
 * through the blocking send helper, then compares the reply with what the server recorded.
 * LocalHttpServer plays the well-behaved peer; small raw-socket classes stand in where the exact
 * bytes, a closed connection or plain silence matter. Tests about concurrency and context
 * ownership skip the helper and run their own io_context objects and threads. Those collect their
 * results first and assert after the threads are joined, because a failed ASSERT returns from the
 * test at once.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/http_test_support.h"
#include "net/sse_stream.h"
#include "testing/eventually.h"
#include "testing/local_http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/time_bounds.h"

namespace tavio::net {
namespace {

using namespace std::chrono_literals;
using tavio::testing::LocalHttpServer;
using tavio::testing::RecordedRequest;
using tavio::testing::ScriptedResponse;
using Clock = std::chrono::steady_clock;
using Result = std::expected<Response, HttpError>;

// Turns a failed creation into an exception, so a test stops there instead of going on without a
// client. The callback edits default options before they are moved into create. It is tested first
// because calling an empty std::function throws std::bad_function_call.
HttpClient make_client(const std::function<void(ClientOptions&)>& configure = {}) {
  ClientOptions options;
  if (configure) configure(options);
  auto client = HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error().message());
  return std::move(*client);
}

// Blocks until the awaitable has finished and hands back its value, error or reply alike. The
// request is taken by value, so a const table entry can be passed and stays intact for the
// messages that follow.
Result send(const HttpClient& client, Request request) {
  return test::run(client.send(std::move(request)));
}

// A port on 127.0.0.1 where nothing listens any more.
int closed_port() {
  // The return value is read before the destructor of the local server runs, so the caller gets
  // the number of a port whose listener has just gone.
  LocalHttpServer server;
  return server.port();
}

TEST(HttpClient, JsonRoundTrip) {
  LocalHttpServer server;
  // The added "seen" field and the 201 show that the reply came from this handler after it parsed
  // the body, not from some default answer.
  server.on("POST", "/echo", [](const RecordedRequest& r) {
    auto in = nlohmann::json::parse(r.body);
    in["seen"] = true;
    return ScriptedResponse::json(in.dump(), 201);
  });
  auto client = make_client();

  // The name is written as UTF-8 bytes: 0xC3 0xAB is one two-byte character. It has to survive
  // serialising, sending, parsing and the way back unchanged.
  const nlohmann::json body = {{"name", "Zo\xC3\xAB"}, {"n", 3}, {"list", {1, 2}}};
  auto res = send(client, Request::post(server.url("/echo")).json(body));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->headers.get("content-type"), "application/json");
  auto out = nlohmann::json::parse(res->body);
  EXPECT_EQ(out["name"], "Zo\xC3\xAB");
  EXPECT_EQ(out["list"], body["list"]);
  EXPECT_EQ(out["seen"], true);

  // Key order of an ordered document goes out as written.
  nlohmann::ordered_json ordered;
  // The plain json type sorts its keys and would write "a" first. Inserting "z" before "a"
  // therefore exposes any detour through the sorted type: the wire text must be {"z":1,"a":2}.
  ordered["z"] = 1;
  ordered["a"] = 2;
  ASSERT_TRUE(send(client, Request::post(server.url("/echo")).json(ordered)));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Compared as parsed values, since the sorted type makes no promise about the order used in the
  // initialiser; only the ordered document above is compared as text.
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body), body);
  EXPECT_EQ(reqs[1].body, R"({"z":1,"a":2})");
}

TEST(HttpClient, ResponseCarriesStatusHeadersVersionAndPeer) {
  LocalHttpServer server;
  // A 404 is still a completed exchange, so the result holds a Response and not an error; only
  // is_success tells it apart. X-Multi is added twice to show that repeated fields are kept
  // separately.
  server.on("GET", "/head",
            ScriptedResponse::text("nope", 404)
                .with_header("X-Multi", "a")
                .with_header("X-Multi", "b")
                .with_header("X-Single", "v"));
  auto client = make_client();
  auto res = send(client, Request::get(server.url("/head")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->reason, "Not Found");
  EXPECT_FALSE(res->is_success());
  EXPECT_EQ(res->body, "nope");
  // The names asked for here differ in letter case from the ones the server set, so the lookup has
  // to ignore case. Repeated values come back in the order they were sent.
  EXPECT_EQ(res->headers.get_all("x-multi"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(res->headers.get("X-SINGLE"), "v");
  EXPECT_EQ(res->headers.get("Content-Length"), "4");
  EXPECT_EQ(res->version, HttpVersion::http1_1);
  ASSERT_TRUE(res->remote.has_value());
  EXPECT_EQ(res->remote->ip, "127.0.0.1");
  EXPECT_EQ(res->remote->port, server.port());
}

TEST(HttpClient, MethodsAndBodiesReachTheServerAsSent) {
  LocalHttpServer server;
  // The reply names the method the server saw, so a request sent with the wrong verb shows up in
  // the response body as well as in the record. HEAD gets no route of its own in the loop below,
  // yet its case expects a 200 with an empty body.
  auto echo = [](const RecordedRequest& r) { return ScriptedResponse::text("method=" + r.method); };
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) server.on(m, "/m", echo);
  auto client = make_client([&](ClientOptions& o) { o.user_agent = "Tavio-Test/1"; });
  const std::string url = server.url("/m");

  struct Case {
    Request request;
    std::string method;
    std::string body;
    std::string content_type;
    std::string response_body;
  };
  // The binary body is built with an explicit length of 3 because its first byte is NUL; the
  // constructor without a length would stop there and give an empty string. Requests without a
  // body expect no content type, written as an empty string.
  const std::vector<Case> cases = {
      {Request::get(url), "GET", "", "", "method=GET"},
      {Request::head(url), "HEAD", "", "", ""},
      {Request::post(url), "POST", "", "", "method=POST"},
      {Request::put(url).text("abc"), "PUT", "abc", "text/plain; charset=utf-8", "method=PUT"},
      {Request::patch(url).json(nlohmann::json{{"a", 1}}), "PATCH", R"({"a":1})",
       "application/json", "method=PATCH"},
      {Request::del(url), "DELETE", "", "", "method=DELETE"},
      {Request::post(url).bytes(std::string("\0\x01\xFF", 3)), "POST", std::string("\0\x01\xFF", 3),
       "application/octet-stream", "method=POST"},
  };
  for (const auto& c : cases) {
    // Emptied for each case so that the size check below counts this request alone and index 0 is
    // the one just sent.
    server.clear_requests();
    auto res = send(client, c.request);
    ASSERT_TRUE(res) << c.method << ": " << res.error().message();
    EXPECT_EQ(res->status, 200) << c.method;
    EXPECT_EQ(res->body, c.response_body) << c.method;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.method;
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].body, c.body) << c.method;
    EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), c.content_type) << c.method;
    EXPECT_EQ(reqs[0].header("User-Agent"), "Tavio-Test/1") << c.method;
    // libcurl can add "Expect: 100-continue" to an upload and then hold the body back until the
    // server agrees. Requests of this client must go out without that field.
    EXPECT_FALSE(reqs[0].header("Expect").has_value()) << c.method;
    // A POST without a body has to state its length as 0, so the server knows that nothing follows
    // the head.
    if (c.method == "POST" && c.body.empty()) {
      EXPECT_EQ(reqs[0].header("Content-Length"), "0");
    }
  }

  // A request's own fields win over the client's defaults; repeated fields all go out.
  server.clear_requests();
  // The client was built with a user agent of its own, so this shows the request's field replacing
  // the default and not being sent beside it.
  ASSERT_TRUE(
      send(client, Request::get(url).header("User-Agent", "mine").header("X-Country", "DE")));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "mine");
  EXPECT_EQ(reqs[0].header("X-Country"), "DE");
}

TEST(HttpClient, RequestsThatCannotBeSentFailBeforeAnythingGoesOut) {
  LocalHttpServer server;
  // The target is routed for both methods used below, so a request that slipped past the checks
  // would succeed and be recorded instead of failing for an unrelated reason.
  server.on("GET", "/x", ScriptedResponse::text("x"));
  server.on("POST", "/x", ScriptedResponse::text("x"));
  tavio::testing::TempDir dir;
  auto client = make_client();
  const std::string url = server.url("/x");

  struct Case {
    const char* name;
    Request request;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"header value with line break", Request::get(url).header("X-A", "1\r\nX-Injected: 1"),
       "X-A"},
      {"header name with space", Request::get(url).header("X A", "1"), "invalid header"},
      {"method with space",
       [&] {
         // The method is set on the field directly, as the named factory functions each choose a
         // valid one. Unchecked, the space would put a second target into the request line.
         auto r = Request::get(url);
         r.method = "GET /other";
         return r;
       }(),
       "method"},
      {"ftp URL", Request::get("ftp://127.0.0.1/x"), "only http and https"},
      // libcurl would stop reading at the NUL (and go to 127.0.0.2) or refuse the rest.
      {"URL with a NUL", Request::get(std::string("http://127.0.0.2\0@", 18) + url.substr(7)),
       "control character"},
      {"URL with a line break", Request::get(url + "\r\nX-Injected: 1"), "control character"},
      {"URL with DEL", Request::get(url + "\x7f"), "control character"},
      {"file URL", Request::get("file:///etc/passwd"), "only http and https"},
      {"JSON with invalid UTF-8", Request::post(url).json(nlohmann::json("\xFF\xFE")), "JSON"},
      {"missing file part",
       Request::post(url).form(
           MultipartForm().file("f", dir.path() / "secret-dir" / "missing.wav")),
       "missing.wav"},
  };
  // Each case must fail with the same kind and code, while the message names the part at fault.
  // For the missing upload that is the bare file name, without the directory it was looked for in.
  for (const auto& c : cases) {
    auto res = send(client, c.request);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().kind(), HttpErrorKind::invalid_request) << c.name;
    EXPECT_EQ(res.error().code(), "HTTP_INVALID_REQUEST") << c.name;
    EXPECT_NE(res.error().message().find(c.message_part), std::string::npos)
        << c.name << ": " << res.error().message();
    // Full paths stay out of error texts.
    EXPECT_EQ(res.error().message().find(dir.path().string()), std::string::npos) << c.name;
  }
  // Checked once after the whole table: had one case reached the server, its request would be in
  // the record.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, NeverLogsQueryStringsOrCredentials) {
  LocalHttpServer server;
  server.on("GET", "/secret", ScriptedResponse::text("ok"));
  auto client = make_client();
  // Captures from the most detailed level, so text that is logged only at trace is searched too.
  tavio::testing::LogCapture logs("trace");

  auto ok =
      send(client, Request::get(server.url("/secret?token=tok123&code=cd456")).bearer("bear789"));
  ASSERT_TRUE(ok) << ok.error().message();
  // The second request goes to a closed port because failures take another path and build an error
  // text of their own, which is searched separately at the end.
  auto failed = send(client, Request::get("http://127.0.0.1:" + std::to_string(closed_port()) +
                                          "/secret?token=tok123")
                                 .bearer("bear789"));
  ASSERT_FALSE(failed);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Shows that the secrets really went over the wire. Without this, their absence from the log
  // could simply mean that they had been dropped from the request.
  EXPECT_EQ(reqs[0].query, "token=tok123&code=cd456");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer bear789");

  // The client does log its requests: the check below is not vacuous.
  EXPECT_TRUE(logs.contains("GET " + server.url("/secret")));
  for (const auto& text : logs.messages()) {
    for (const char* secret : {"tok123", "cd456", "bear789"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  EXPECT_EQ(failed.error().message().find("tok123"), std::string::npos) << failed.error().message();
}

TEST(HttpClient, RefusedPortIsAConnectError) {
  auto client = make_client();
  // A closed loopback port refuses at once. The two-second bound makes sure that the client
  // reports this straight away and does not wait for a deadline or retry for long.
  auto started = Clock::now();
  auto res = send(client, Request::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), HttpErrorKind::connect) << res.error().message();
  EXPECT_TRUE(res.error().is_connect());
  EXPECT_FALSE(res.error().is_timeout());
  EXPECT_EQ(res.error().code(), "HTTP_CONNECT");
  EXPECT_LT(Clock::now() - started, 2s);
}

// A listening socket that never accepts and whose accept queue is already full: the kernel
// drops further connection attempts, so they get no answer at all.
class UnansweredPort {
 public:
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reports the choice. With
  // a backlog of 0 Linux still queues a connection, so several fillers are needed to use up the
  // room before the test makes its own attempt.
  UnansweredPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 0);
    // The length is read and written by getsockname: it must hold the size of the buffer before
    // the call.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The fillers are non-blocking because connect on a full queue would otherwise hang the
    // constructor. They stay open until the destructor, so the port remains unanswered as long as
    // the object lives.
    for (int i = 0; i < 3; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(s);
    }
    // Non-blocking connects return before their handshakes are done; the pause lets them settle in
    // the queue before the test connects.
    std::this_thread::sleep_for(50ms);
  }
  ~UnansweredPort() {
    for (int s : fillers_) ::close(s);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(HttpClient, ConnectTimeoutIsBothATimeoutAndAConnectFailure) {
  UnansweredPort port;
  // Only the connect limit is set, so no total or idle limit can be the one that fires.
  auto client = make_client([&](ClientOptions& o) { o.connect_timeout = 300ms; });
  auto started = Clock::now();
  auto res = send(client, Request::get("http://127.0.0.1:" + std::to_string(port.port()) + "/"));
  auto elapsed = Clock::now() - started;
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), HttpErrorKind::timeout) << res.error().message();
  EXPECT_EQ(res.error().timeout(), TimeoutKind::connect);
  EXPECT_TRUE(res.error().is_connect());
  EXPECT_TRUE(res.error().is_timeout());
  // The lower bound shows that the client really waited and did not fail at once; it sits 50 ms
  // under the limit to allow for timer rounding.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, testing::hang_bound(300ms));
}

TEST(HttpClient, BrokenResponsesAreTransportErrors) {
  LocalHttpServer server;
  using Fault = ScriptedResponse::Fault;
  // Both replies announce 1000 bytes and then break off, one before the body and one within it.
  // The head has arrived with a good status by then, yet send must return an error and not a short
  // body.
  server.on("GET", "/after-headers",
            ScriptedResponse::text(std::string(1000, 'x')).with_fault(Fault::close_after_headers));
  server.on("GET", "/mid-body",
            ScriptedResponse::text(std::string(1000, 'x')).with_fault(Fault::close_mid_body));
  auto client = make_client();
  for (const char* path : {"/after-headers", "/mid-body"}) {
    auto res = send(client, Request::get(server.url(path)));
    ASSERT_FALSE(res) << path;
    // The connection was made and no limit is set, so the failure is neither a connect error nor a
    // time-out.
    EXPECT_EQ(res.error().kind(), HttpErrorKind::other) << path << ": " << res.error().message();
    EXPECT_FALSE(res.error().is_connect()) << path;
    EXPECT_FALSE(res.error().is_timeout()) << path;
  }
}

TEST(HttpClient, ResponseSizeLimit) {
  LocalHttpServer server;
  server.on("GET", "/sized", ScriptedResponse::text(std::string(5000, 'x')));
  auto stream = server.sse("/unsized");
  // An event stream carries no Content-Length, so the limit of 1000 can only be noticed while the
  // 3000 bytes arrive. Everything is queued and closed beforehand, so a client that ignored the
  // limit would finish and fail the assertion instead of hanging.
  stream->send(std::string(3000, 'y'));
  stream->close();
  auto client = make_client([&](ClientOptions& o) { o.max_response_bytes = 1000; });

  // With a Content-Length the answer is refused up front; without one, while it arrives.
  for (const char* path : {"/sized", "/unsized"}) {
    auto res = send(client, Request::get(server.url(path)));
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().kind(), HttpErrorKind::too_large)
        << path << ": " << res.error().message();
  }
  // The request's own limit replaces the client's 1000. It equals the body size exactly, which
  // shows that the limit is the largest size still accepted.
  auto allowed = Request::get(server.url("/sized"));
  allowed.max_response_bytes = 5000;
  auto res = send(client, allowed);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body.size(), 5000u);
}

// Answers `connections` connections on 127.0.0.1 one after another with `answer`, byte for byte,
// `delay` after the request head is in, and closes each after its answer.
class RawHttpResponder {
 public:
  // The socket is bound and listening before the constructor returns, so url can be used
  // immediately; a client that connects before the thread calls accept waits in the backlog. The
  // thread is started last because it reads answer_ and listener_, which must be set by then.
  explicit RawHttpResponder(std::string answer, int connections = 1,
                            std::chrono::milliseconds delay = 0ms)
      : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The order matters: the port number exists only after bind. Any failing step throws before
    // the thread has been started.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::listen(listener_, 1) != 0) {
      throw std::runtime_error("raw responder cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections, delay] {
      for (int i = 0; i < connections; ++i) {
        // Blocks until a client connects. It fails once the destructor shuts the listener down,
        // which ends the thread when fewer clients came than were planned for.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string request;
        char buffer[4096];
        // Collects all pieces in one string, since the blank line that ends the head may be split
        // between two reads. A request body is not waited for. If the client closes early the loop
        // ends and the answer is still attempted; MSG_NOSIGNAL keeps that from raising SIGPIPE.
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(delay);
        (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      }
    });
  }
  // Shutting the listener down wakes a thread blocked in accept, which a plain close would not
  // reliably do. The descriptor is closed only after the join, so its number cannot be reused
  // while the thread may still pass it to accept.
  ~RawHttpResponder() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, OnlyTheStatusLineSetsTheStatus) {
  // A field that starts like a status line is a field: the answer keeps its own status.
  struct Case {
    const char* head;
    int status;
    const char* reason;
  };
  // With the colon, "HTTP/1.1: 200" is a field whose name is "HTTP/1.1". Code that only looked for
  // a leading "HTTP/" would turn the first case from 500 into 200. The fourth case puts a real
  // second status line after an interim 100: there the later line must win, but the field behind
  // it must not.
  const Case cases[] = {
      {"HTTP/1.1 500 Internal Server Error\r\nHTTP/1.1: 200\r\n", 500, "Internal Server Error"},
      {"HTTP/1.1 401 Unauthorized\r\nHTTP/2: 200\r\n", 401, "Unauthorized"},
      {"HTTP/1.1 503 Busy\r\nX-A: 1\r\nHTTP/1.0: 204 No Content\r\nX-B: 2\r\n", 503, "Busy"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 502 Bad Gateway\r\nHTTP/1.1: 200\r\n", 502,
       "Bad Gateway"},
      {"HTTP/1.1 201 Created\r\nHTTP/1.1: 500\r\n", 201, "Created"},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    // The length of 4 matches "body", so apart from its odd field each answer is complete and well
    // formed.
    RawHttpResponder responder(std::string(c.head) +
                               "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
    auto res = send(client, Request::post(responder.url()));
    ASSERT_TRUE(res) << c.head << ": " << res.error().message();
    EXPECT_EQ(res->status, c.status) << c.head;
    EXPECT_EQ(res->reason, c.reason) << c.head;
    EXPECT_EQ(res->body, "body") << c.head;
    EXPECT_EQ(res->headers.get("Content-Length"), "4") << c.head;
  }
}

// One coroutine's requests back to back, each on a kept connection the server has closed since:
// the library finds it dead, closes it and connects again, and the new socket usually gets the
// number of the one just closed, while the last answer's completion is still being handled.
// The answers come late, after the library's own timers of the connection have passed: only
// a watch of the new socket wakes its request, a stale one leaves it to its deadline.
TEST(HttpClient, RequestsInARowSurviveKeptConnectionsClosedUnderThem) {
  constexpr int kRequests = 4;
  // The answer does not announce that the connection will close, so the client keeps it, and the
  // responder then closes it. Each request therefore needs a connection of its own, and the
  // responder accepts exactly kRequests of them.
  RawHttpResponder responder("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nr", kRequests, 300ms);
  constexpr auto kDeadline = 3s;
  auto client = make_client([&](ClientOptions& o) { o.total_timeout = kDeadline; });
  struct Outcome {
    std::string body;
    Clock::duration took;
  };
  // One coroutine sends all requests, so the next one starts as soon as the last one completes.
  // The lambda is a temporary that the coroutine reads its captures through; it lives to the end
  // of this full expression, and test::run finishes within it.
  auto outcomes = test::run([&]() -> boost::asio::awaitable<std::vector<Outcome>> {
    std::vector<Outcome> out;
    for (int i = 0; i < kRequests; ++i) {
      const auto started = Clock::now();
      auto res = co_await client.send(Request::get(responder.url()));
      // An error is stored as text in place of the body, so the comparison below fails with the
      // reason printed.
      out.push_back({res ? res->body : "error: " + res.error().message(), Clock::now() - started});
    }
    co_return out;
  }());
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(outcomes[i].body, "r") << i;
    // A normal answer takes a little over 300 ms. A request that nothing woke would end near its 3
    // s deadline, so anything from 2.5 s on counts as stuck.
    EXPECT_LT(outcomes[i].took, kDeadline - 500ms) << i;
  }
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

// Whatever the library makes of a status line it cannot read (it may call it a 200), the answer
// is a failed request: an error page must never pass for the body that was asked for.
TEST(HttpClient, AMalformedStatusLineFailsTheRequest) {
  // The lines are broken in different places: the version, a code of two or four digits, a letter
  // in the code, a doubled or missing space, or no code at all.
  const char* const status_lines[] = {
      "HTTP/a00 500",    "HTTP/x 404 Not Found", "HTTP/1.1 20 OK",   "HTTP/1.1 2000 OK",
      "HTTP/1.1 2x0 OK", "HTTP/ 200 OK",         "HTTP/1.1  200 OK", "HTTP/1.1 200OK",
      "HTTP/1.1",        "HTTP/11.1 200 OK",
  };
  auto client = make_client();
  for (const char* status_line : status_lines) {
    // The body is nine bytes long, as announced, so the status line is the only reason for the
    // request to fail.
    const std::string answer =
        std::string(status_line) + "\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNOT FOUND";
    {
      // The responder serves one connection, so the buffered and the streamed attempt each get a
      // new one in a scope of their own.
      RawHttpResponder responder(answer);
      auto res = send(client, Request::post(responder.url()).text("chunk"));
      // The streamed operands are evaluated only when the expectation fails, that is when res
      // holds a value, so reading res->status here is valid.
      EXPECT_FALSE(res) << status_line << ": taken as " << res->status << " " << res->body;
    }
    {
      RawHttpResponder responder(answer);
      auto res = test::run([&]() -> boost::asio::awaitable<std::expected<std::string, HttpError>> {
        // The failure may surface with the head or while the body is read; both are folded into
        // one result, because a caller must not end up with a body in either case.
        auto response = co_await client.send_streaming(Request::get(responder.url()));
        if (!response) co_return std::unexpected(response.error());
        auto body = co_await response->read_to_end();
        co_return body;
      }());
      EXPECT_FALSE(res) << status_line << ": streamed as " << *res;
    }
  }
  // The forms a server may send are still read.
  for (const char* status_line : {"HTTP/1.0 404", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 "}) {
    // Accepted are the older version without a reason, the full form, and an empty reason after
    // the trailing space.
    RawHttpResponder responder(std::string(status_line) +
                               "\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNOT FOUND");
    auto res = send(client, Request::get(responder.url()));
    ASSERT_TRUE(res) << status_line << ": " << res.error().message();
    EXPECT_EQ(res->status, 404) << status_line;
  }
}

// A field folded onto the status line has nothing to continue. The client must not read what an
// earlier answer on the same client left behind (it did: the library kept a pointer to the last
// answer's freed fields in a reused handle), and the answer after it is read as usual.
TEST(HttpClient, AFoldedFirstFieldAfterAnEarlierAnswerIsRefused) {
  auto client = make_client();
  // Each call uses a new responder that closes after one answer, so the connection is new every
  // time. Whatever carries over from one answer to the next must come from the client itself.
  auto answer = [&](const std::string& raw) {
    RawHttpResponder responder(raw);
    return send(client, Request::get(responder.url()));
  };
  auto first = answer("HTTP/1.1 200 OK\r\nAaaa: bbbbbbbbbbbb\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->headers.get("Aaaa"), "bbbbbbbbbbbb");
  // The tab makes this line a continuation of the field before it, and here there is none. The
  // first answer left a field that a reused handle might wrongly extend.
  auto folded = answer("HTTP/1.1 200 OK\r\n\tX: 1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_FALSE(folded) << "a folded first field was taken as " << folded->status;
  auto after = answer("HTTP/1.1 200 OK\r\nB: 2\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->body, "ok");
  EXPECT_EQ(after->headers.get("B"), "2");
}

TEST(HttpClient, FollowsRedirectsUnlessTurnedOff) {
  LocalHttpServer server;
  // The Location is relative, so the client has to resolve it against the URL it requested.
  server.on("GET", "/old", ScriptedResponse::text("", 302).with_header("Location", "/new"));
  server.on("GET", "/new", ScriptedResponse::text("moved").with_header("X-Final", "1"));

  auto following = make_client();
  auto res = send(following, Request::get(server.url("/old")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "moved");
  EXPECT_EQ(res->headers.get("X-Final"), "1");
  // Fields of the redirect answer must not be mixed into the final one.
  EXPECT_FALSE(res->headers.contains("Location"));

  auto not_following = make_client([&](ClientOptions& o) { o.max_redirects = 0; });
  res = send(not_following, Request::get(server.url("/old")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->headers.get("Location"), "/new");
}

TEST(HttpClient, ReusesConnectionsWithinOneClientOnly) {
  for (auto scheme : {LocalHttpServer::Scheme::http, LocalHttpServer::Scheme::https}) {
    LocalHttpServer server(scheme);
    server.on("GET", "/r", ScriptedResponse::text("r"));
    // Over plain http the server has no CA file, and the option then stays unset instead of naming
    // an empty path.
    auto trust_server = [&](ClientOptions& o) {
      if (!server.ca_file().empty()) o.ca_file = server.ca_file();
    };
    auto client = make_client(trust_server);
    auto copy = client;  // copies share the pool
    ASSERT_TRUE(send(client, Request::get(server.url("/r"))));
    ASSERT_TRUE(send(copy, Request::get(server.url("/r"))));
    ASSERT_TRUE(send(client, Request::get(server.url("/r"))));
    auto other = make_client(trust_server);
    ASSERT_TRUE(send(other, Request::get(server.url("/r"))));

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    // remote_port is the client's end of the connection, so equal numbers mean a reused
    // connection. The fourth request must differ: the first client still holds its connection
    // open, and the other client has a pool of its own.
    EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port) << server.base_url();
    EXPECT_EQ(reqs[0].remote_port, reqs[2].remote_port) << server.base_url();
    EXPECT_NE(reqs[0].remote_port, reqs[3].remote_port) << server.base_url();
  }
}

TEST(HttpClient, ManyConcurrentRequests) {
  LocalHttpServer server;
  // The query is returned as the body, so each answer can be matched to its request and a mix-up
  // between transfers is noticed.
  server.on("GET", "/slow", [](const RecordedRequest& r) {
    return ScriptedResponse::text(r.query).with_delay(200ms);
  });
  auto client = make_client();
  constexpr int kRequests = 50;
  std::vector<std::optional<Result>> results(kRequests);

  boost::asio::io_context io;
  auto started = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    // Nothing runs until io.run below, so all requests start together. Each handler fills its own
    // slot and a single thread runs the context, so no lock is needed. A slot left empty means
    // that the coroutine ended with an exception.
    boost::asio::co_spawn(io, client.send(Request::get(server.url("/slow?i=" + std::to_string(i)))),
                          [&results, i](std::exception_ptr e, Result r) {
                            if (!e) results[i] = std::move(r);
                          });
  }
  io.run();
  auto elapsed = Clock::now() - started;

  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    ASSERT_TRUE(*results[i]) << i << ": " << results[i]->error().message();
    EXPECT_EQ((*results[i])->body, "i=" + std::to_string(i));
  }
  // One after another they would need at least 10 s.
  EXPECT_LT(elapsed, testing::hang_bound(200ms));
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

// Linux lists one directory per thread of the process there.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The answer reaches the awaiting coroutine on the thread that runs its context: the client
// keeps no thread of its own to hand requests and answers through.
TEST(HttpClient, RequestsRunOnTheAwaitingContextsOwnThread) {
  LocalHttpServer server;
  server.on("GET", "/r", ScriptedResponse::text("r"));
  // The server's own threads start with its first connection.
  ASSERT_TRUE(send(make_client(), Request::get(server.url("/r"))));
  // Counted before the client is created, so a thread started by create would show up as well as
  // one started by a request. The client is still alive at the second count.
  const std::size_t before = thread_count();
  auto client = make_client();
  for (int i = 0; i < 3; ++i) {
    auto res = send(client, Request::get(server.url("/r")));
    ASSERT_TRUE(res) << res.error().message();
  }
  EXPECT_EQ(thread_count(), before);
}

// A request from a second context, started while the client was busy on the first (which is
// then no longer run): when the first context goes away, its own request ends and the other one
// carries on to its answer.
TEST(HttpClient, ARequestOutlivesTheContextItWasDrivenFrom) {
  LocalHttpServer server;
  server.on("GET", "/slow", [](const RecordedRequest& r) {
    return ScriptedResponse::text(r.query).with_delay(400ms);
  });
  auto client = make_client();

  // The optional lets the test destroy the context at a chosen moment; it is built in place
  // because an io_context cannot be moved.
  std::optional<boost::asio::io_context> first(std::in_place);
  boost::asio::co_spawn(*first, client.send(Request::get(server.url("/slow?from=first"))),
                        [](std::exception_ptr, Result) {});
  // Long enough to send the request, far shorter than the 400 ms the answer takes. Afterwards no
  // thread runs this context, so its coroutine stays suspended in the middle of the transfer.
  first->run_for(50ms);

  boost::asio::io_context second;
  std::optional<Result> second_result;
  boost::asio::co_spawn(second, client.send(Request::get(server.url("/slow?from=second"))),
                        [&](std::exception_ptr e, Result r) {
                          if (!e) second_result = std::move(r);
                        });
  std::thread runner([&] { second.run(); });
  // Both requests must have reached the server before the first context goes, or the test would
  // not cover the hand-over. The outcome is kept and asserted after the join: returning with a
  // joinable std::thread would terminate the program.
  const bool both_out =
      tavio::testing::eventually([&] { return server.requests().size() == 2; }, 3s);
  // Destroying the context destroys its suspended coroutine and with it that transfer, while the
  // second thread is still waiting on the same client. The final count of 0 shows that the
  // abandoned transfer was released too.
  first.reset();
  runner.join();

  ASSERT_TRUE(both_out);
  ASSERT_TRUE(second_result.has_value());
  ASSERT_TRUE(*second_result) << second_result->error().message();
  EXPECT_EQ((*second_result)->body, "from=second");
  EXPECT_EQ(client.active_transfers_for_test(), 0u);
}

// A context waiting for an answer of its own sleeps through another context's traffic on the
// same client: each socket waits only in the reactor of the context whose transfer uses it, also
// a kept connection that passes from one context's transfer to another's. The wake-ups counted
// are the handlers the quiet context runs while the busy one receives its events one by one.
TEST(HttpClient, AContextIsNotWokenByAnotherContextsTraffic) {
  struct Case {
    const char* name;
    // The busy stream goes out on the connection the quiet context used just before.
    bool busy_takes_the_quiet_contexts_connection;
  };
  const Case cases[] = {{"a connection of its own", false}, {"a kept connection", true}};
  constexpr int kEvents = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server;
    server.on("GET", "/r", ScriptedResponse::text("r"));
    auto busy = server.sse("/busy");
    auto quiet = server.sse("/quiet");
    auto client = make_client();
    boost::asio::io_context quiet_io;
    boost::asio::io_context busy_io;

    // Leaves an idle connection in the pool that was last used from the quiet context. When run
    // returns for lack of work the context counts as stopped, and restart is needed before it can
    // run handlers again.
    if (c.busy_takes_the_quiet_contexts_connection) {
      std::optional<Result> first;
      boost::asio::co_spawn(quiet_io, client.send(Request::get(server.url("/r"))),
                            [&](std::exception_ptr, Result r) { first = std::move(r); });
      quiet_io.run();
      quiet_io.restart();
      ASSERT_TRUE(first && *first);
    }

    // Both are written on the busy thread and read here, hence atomic.
    std::atomic<int> received{0};
    std::atomic<bool> busy_ended{false};
    boost::asio::co_spawn(
        busy_io,
        [&]() -> boost::asio::awaitable<void> {
          auto response = co_await client.send_streaming(Request::get(server.url("/busy")));
          if (response) {
            SseStream events(std::move(*response));
            for (;;) {
              auto event = co_await events.next_event();
              if (!event || !*event) break;
              // An event counts only when its number equals the count so far: after events 0 and 1
              // the next one must be "2". A lost or repeated event stops the count, and the test
              // sees it.
              if ((*event)->data == std::to_string(received.load())) ++received;
            }
          }
          busy_ended = true;
        },
        boost::asio::detached);
    std::thread busy_runner([&] { busy_io.run(); });
    // Checked once both runners are joined.
    const bool busy_out = busy->wait_connected(2s);

    std::optional<Result> quiet_result;
    boost::asio::co_spawn(quiet_io, client.send(Request::get(server.url("/quiet"))),
                          [&](std::exception_ptr, Result r) { quiet_result = std::move(r); });
    std::atomic<int> quiet_wakes{0};
    // run_one executes one handler per call and returns 0 when the context has no work left, so
    // the loop counts wake-ups and ends by itself once the quiet request completes.
    std::thread quiet_runner([&] {
      while (quiet_io.run_one()) ++quiet_wakes;
    });
    // The quiet request is started only after the wait for the busy one, which puts the busy
    // stream second to last in the server's record and the quiet one last.
    const bool quiet_out = busy_out && quiet->wait_connected(2s);

    // The time-outs libcurl set while connecting have passed.
    std::this_thread::sleep_for(500ms);
    // The baseline is taken after the pause, so connecting and sending do not count towards the
    // traffic phase.
    const int wakes_before = quiet_wakes.load();
    bool in_step = quiet_out;
    // Each event is sent only after the previous one was received, so several cannot merge into
    // one wake-up. If a stream did not connect the loop is skipped, and it stops at the first
    // event that fails to arrive.
    for (int i = 0; in_step && i < kEvents; ++i) {
      busy->send_event(std::to_string(i));
      in_step = tavio::testing::eventually([&] { return received.load() == i + 1; }, 2s);
    }
    const int wakes_during = quiet_wakes.load() - wakes_before;
    // Closing the streams ends both requests and lets the contexts run out of work. Only then can
    // the threads be joined, and they must be before the first ASSERT below.
    busy->close();
    quiet->close();
    busy_runner.join();
    quiet_runner.join();

    ASSERT_TRUE(busy_out);
    ASSERT_TRUE(quiet_out);
    EXPECT_TRUE(in_step) << received.load() << " of " << kEvents << " events";
    EXPECT_TRUE(busy_ended.load());
    ASSERT_TRUE(quiet_result.has_value());
    EXPECT_TRUE(*quiet_result) << quiet_result->error().message();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.busy_takes_the_quiet_contexts_connection ? 3u : 2u);
    const auto& busy_request = requests[requests.size() - 2];
    ASSERT_EQ(busy_request.path, "/busy");
    // The two streams are open at the same time, so over HTTP/1.1 they cannot share a connection.
    // In the second case the busy one must have taken over the connection of the very first
    // request, or the case would not test what it claims.
    EXPECT_NE(busy_request.remote_port, requests.back().remote_port);
    if (c.busy_takes_the_quiet_contexts_connection) {
      EXPECT_EQ(busy_request.remote_port, requests.front().remote_port);
    }
    // Its server is silent and nothing of its own is due: one wake-up per event would be the
    // other context's traffic. A late time-out of libcurl's own (the multi handle's, which no
    // one transfer owns) may still come.
    EXPECT_LE(wakes_during, 2);
  }
}

TEST(HttpClient, RequestOutlivesTheClientHandleThatStartedIt) {
  LocalHttpServer server;
  server.on("GET", "/late", ScriptedResponse::text("still here").with_delay(50ms));
  std::optional<HttpClient> client = make_client();
  // The awaitable is created here but first run below, when the handle is already gone. It must
  // therefore hold its own share of the client's state and not reach back through the handle.
  auto pending = client->send(Request::get(server.url("/late")));
  client.reset();
  auto res = test::run(std::move(pending));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "still here");
}

TEST(HttpClient, MultipartUploadArrivesIntact) {
  LocalHttpServer server;
  server.on("POST", "/upload", ScriptedResponse::text("stored"));
  tavio::testing::TempDir dir;
  // The pattern repeats every 251 bytes, which does not line up with power-of-two buffers, and the
  // odd 7 bytes leave a partial last block. A dropped, repeated or shifted block would therefore
  // change the content.
  std::string audio(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 31) % 251);
  auto path = dir.write_file("rec/audio.mp3", audio);
  // The length of 11 covers the NUL in the middle: five letters, the NUL, five letters. Without it
  // the string would end after "chunk".
  auto chunk = std::make_shared<const std::string>(std::string("chunk\0bytes", 11));

  auto client = make_client();
  // The parts cover a plain field, a file whose name comes from its path, a file with name and
  // type given, and bytes from memory. The same file is sent twice to show that both parts read it
  // in full.
  auto res = send(client, Request::post(server.url("/upload"))
                              .form(MultipartForm()
                                        .text("index", "3")
                                        .file("upload_file", path)
                                        .file("renamed", path, "other.mp3", "audio/mpeg")
                                        .bytes("file", chunk, "chunk-3.mp3", "audio/mpeg")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "stored");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(
      reqs[0].header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(reqs[0].parts.size(), 4u);
  const auto* index = reqs[0].part("index");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content, "3");
  EXPECT_EQ(index->file_name, "");

  struct Expected {
    const char* name;
    // A reference, so the audio of about 3 MB is not copied for each row; audio and chunk both
    // outlive the loop.
    const std::string& content;
    const char* file_name;
    const char* type;
  };
  for (const Expected& e : {Expected{"upload_file", audio, "audio.mp3", "application/octet-stream"},
                            Expected{"renamed", audio, "other.mp3", "audio/mpeg"},
                            Expected{"file", *chunk, "chunk-3.mp3", "audio/mpeg"}}) {
    const auto* part = reqs[0].part(e.name);
    ASSERT_NE(part, nullptr) << e.name;
    EXPECT_EQ(part->content.size(), e.content.size()) << e.name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data; the
    // size check before it gives the useful hint.
    EXPECT_TRUE(part->content == e.content) << e.name;
    EXPECT_EQ(part->file_name, e.file_name);
    EXPECT_EQ(part->content_type, e.type);
  }
}

// ---- TLS ----------------------------------------------------------------------------------

TEST(HttpClientTls, VerifiesAgainstTheClientsCaFile) {
  LocalHttpServer server(LocalHttpServer::Scheme::https);
  server.on("GET", "/tls", ScriptedResponse::text("secure"));
  tavio::testing::TempDir dir;
  auto other = tavio::testing::make_test_certificates("Unrelated CA");
  ASSERT_TRUE(other) << other.error();
  auto other_ca = dir.write_file("other-ca.pem", other->ca_cert_pem);
  // Same server, reached by name instead of address: the certificate has to match the host in the
  // URL, so it must cover both.
  const std::string localhost_url = "https://localhost:" + std::to_string(server.port()) + "/tls";

  struct Case {
    const char* name;
    std::optional<std::filesystem::path> ca_file;
    std::string url;
    bool succeeds;
  };
  // The system-store case passes no CA file and so depends on TAVIO_API_CA_FILE not being set in
  // the test's environment.
  const std::vector<Case> cases = {
      {"test CA", server.ca_file(), server.url("/tls"), true},
      {"test CA, host name", server.ca_file(), localhost_url, true},
      {"system store only", std::nullopt, server.url("/tls"), false},
      {"unrelated CA", other_ca, server.url("/tls"), false},
  };
  for (const auto& c : cases) {
    auto client = make_client([&](ClientOptions& o) { o.ca_file = c.ca_file; });
    auto res = send(client, Request::get(c.url));
    if (c.succeeds) {
      ASSERT_TRUE(res) << c.name << ": " << res.error().message();
      EXPECT_EQ(res->body, "secure") << c.name;
    } else {
      ASSERT_FALSE(res) << c.name;
      EXPECT_EQ(res.error().kind(), HttpErrorKind::tls) << c.name << ": " << res.error().message();
      EXPECT_EQ(res.error().code(), "HTTP_TLS");
    }
  }
  // Only the successful handshakes got as far as a request.
  EXPECT_EQ(server.requests().size(), 2u);
}

// TAVIO_API_CA_FILE is every client's default trust, so one setting points all of the program's
// HTTPS clients at local servers; a client that names its own CA keeps it.
TEST(HttpClientTls, TheProgramsCaSettingIsEveryClientsDefault) {
  LocalHttpServer server(LocalHttpServer::Scheme::https);
  server.on("GET", "/tls", ScriptedResponse::text("secure"));
  tavio::testing::TempDir dir;
  auto other = tavio::testing::make_test_certificates("Unrelated CA");
  ASSERT_TRUE(other) << other.error();
  auto other_ca = dir.write_file("other-ca.pem", other->ca_cert_pem);
  // Set around the creation and the use of both clients, so the second one has the working default
  // within reach and must still prefer its own unrelated CA.
  ASSERT_EQ(::setenv("TAVIO_API_CA_FILE", server.ca_file().c_str(), 1), 0);
  auto by_default = send(make_client([](ClientOptions&) {}), Request::get(server.url("/tls")));
  auto own_ca = send(make_client([&](ClientOptions& o) { o.ca_file = other_ca; }),
                     Request::get(server.url("/tls")));
  ::unsetenv("TAVIO_API_CA_FILE");
  // The assertions wait until the variable has been removed, because a failed ASSERT returns at
  // once and would leave the setting behind for later tests.
  ASSERT_TRUE(by_default) << by_default.error().message();
  EXPECT_EQ(by_default->body, "secure");
  ASSERT_FALSE(own_ca);
  EXPECT_EQ(own_ca.error().kind(), HttpErrorKind::tls);
}

TEST(HttpClientTls, UnreadableCaFileFailsClientCreation) {
  tavio::testing::TempDir dir;
  ClientOptions options;
  // The directory exists and the file does not. The error must come from create already, not from
  // the first request, and must name the file.
  options.ca_file = dir.path() / "no-such-ca.pem";
  auto client = HttpClient::create(options);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), HttpErrorKind::tls);
  EXPECT_NE(client.error().message().find("no-such-ca.pem"), std::string::npos);
}

TEST(HttpClientTls, AcceptingInvalidCertificatesStaysWithThatClient) {
  LocalHttpServer server(LocalHttpServer::Scheme::https);
  server.on("GET", "/tls", ScriptedResponse::text("secure"));
  tavio::testing::LogCapture logs("warn");

  // Neither client is given the server's CA, so verification would fail for both; the flag alone
  // makes the difference.
  auto trusting = make_client([&](ClientOptions& o) { o.accept_invalid_certificates = true; });
  auto strict = make_client();
  // The trusting client goes first, so a verified-or-not connection already exists.
  auto a = send(trusting, Request::get(server.url("/tls")));
  ASSERT_TRUE(a) << a.error().message();
  // The trusting client has just left an unverified connection to the same host and port. If
  // connections were shared between clients, this request would succeed on it without any check.
  auto b = send(strict, Request::get(server.url("/tls")));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), HttpErrorKind::tls);
  auto copy_of_strict = strict;
  EXPECT_FALSE(send(copy_of_strict, Request::get(server.url("/tls"))));
  auto c = send(trusting, Request::get(server.url("/tls")));
  ASSERT_TRUE(c) << c.error().message();

  // One warning, naming the host, however many requests.
  int warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.message.find("certificate verification is off") == std::string::npos) continue;
    ++warnings;
    EXPECT_EQ(r.level, log::Level::warn);
    EXPECT_NE(r.message.find("127.0.0.1"), std::string::npos) << r.message;
  }
  // The trusting client sent two requests to the same host, so a warning per request would give 2.
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace tavio::net
