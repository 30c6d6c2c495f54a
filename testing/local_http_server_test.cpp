/*
 * Checks the local server with real cpp-httplib clients: routing and recording, HTTPS trust, event
 * streaming and shutdown. Responses that stay open are read on extra threads, and the test waits
 * for the connection before it pushes events or stops the server. Each test starts its own server
 * on a port the OS chose, so no state passes between them.
 */
#include "testing/local_http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace tavio::testing {
namespace {

using namespace std::chrono_literals;

TEST(LocalHttpServer, RoutesAndRecordsRequests) {
  LocalHttpServer server;
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
  server.on("POST", "/items",
            ScriptedResponse::json(R"({"ok":true})", 201).with_header("X-A", "1"));
  server.on("GET", "/items",
            [](const RecordedRequest& r) { return ScriptedResponse::text("q=" + r.query); });
  server.on_sequence("GET", "/seq",
                     {ScriptedResponse::text("first", 503), ScriptedResponse::text("second")});

  httplib::Client client("127.0.0.1", server.port());
  auto post = client.Post("/items", {{"X-Token", "t"}}, "payload", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, R"({"ok":true})");
  EXPECT_EQ(post->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(post->get_header_value("X-A"), "1");

  auto get = client.Get("/items?a=1&b=x%20y");
  ASSERT_TRUE(get);
  // The handler sees the query still encoded; the params checked later are decoded.
  EXPECT_EQ(get->body, "q=a=1&b=x%20y");
  auto head = client.Head("/items");  // falls back to the GET route
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto missing = client.Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  std::vector<int> seq;
  for (int i = 0; i < 3; ++i) seq.push_back(client.Get("/seq")->status);
  // Two scripted responses for three requests: the last one repeats.
  EXPECT_EQ(seq, (std::vector<int>{503, 200, 200}));

  auto reqs = server.requests();
  // One POST, one GET, one HEAD, one unknown path and three /seq requests; the 404 is recorded
  // too.
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/items");
  EXPECT_EQ(reqs[0].body, "payload");
  EXPECT_EQ(reqs[0].header("x-token"), "t");
  // The library adds this pseudo-header itself; the address is offered as remote_addr instead.
  EXPECT_FALSE(reqs[0].header("REMOTE_ADDR").has_value());
  EXPECT_EQ(reqs[0].remote_addr, "127.0.0.1");
  EXPECT_EQ(reqs[1].query, "a=1&b=x%20y");
  EXPECT_EQ(reqs[1].params,
            (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "x y"}}));
  EXPECT_EQ(reqs[2].method, "HEAD");
  EXPECT_EQ(reqs[3].path, "/nothing");
}

TEST(LocalHttpServer, HttpsServesWithTheCaItExposes) {
  LocalHttpServer server(LocalHttpServer::Scheme::https);
  server.on("GET", "/s", ScriptedResponse::text("tls"));
  ASSERT_TRUE(std::filesystem::exists(server.ca_file()));
  EXPECT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));

  httplib::SSLClient trusting("127.0.0.1", server.port());
  trusting.set_ca_cert_path(server.ca_file().c_str());
  trusting.enable_server_certificate_verification(true);
  auto ok = trusting.Get("/s");
  ASSERT_TRUE(ok) << httplib::to_string(ok.error());
  EXPECT_EQ(ok->body, "tls");

  // This client verifies as well but is not given the CA, so its request must fail. Without this
  // check, the success above could come from verification being off.
  httplib::SSLClient plain("127.0.0.1", server.port());
  plain.enable_server_certificate_verification(true);
  EXPECT_FALSE(plain.Get("/s"));
}

TEST(LocalHttpServer, SseChannelStreamsWhatTheTestPushes) {
  LocalHttpServer server;
  auto channel = server.sse("/events");
  std::string received;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", server.port());
    client.Get("/events", [&](const char* data, size_t len) {
      received.append(data, len);
      return true;
    });
  });
  ASSERT_TRUE(channel->wait_connected(2s));
  // The pushes may reach the reader as one chunk or several. It appends what it gets, so only the
  // joined text is compared.
  channel->send_event("a\nb", "note", "7");
  channel->send(": raw\n\n");
  channel->close();
  reader.join();
  EXPECT_EQ(received, "event: note\nid: 7\ndata: a\ndata: b\n\n: raw\n\n");
}

TEST(LocalHttpServer, StopEndsStalledAndStreamingResponses) {
  auto server = std::make_unique<LocalHttpServer>();
  server->on("GET", "/stall",
             ScriptedResponse::text(std::string(100, 'x'))
                 .with_fault(ScriptedResponse::Fault::stall_mid_body));
  auto channel = server->sse("/events");
  std::thread a([&] { httplib::Client("127.0.0.1", server->port()).Get("/stall"); });
  std::thread b([&] { httplib::Client("127.0.0.1", server->port()).Get("/events"); });
  ASSERT_TRUE(channel->wait_connected(2s));
  // Both requests must have arrived before stop(), or there would be nothing to end. The stalled
  // one sends at most 50 of its 100 bytes and would then wait without a limit.
  ASSERT_TRUE(server->wait_for_requests(2, 2s));
  auto started = std::chrono::steady_clock::now();
  server->stop();
  a.join();
  b.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace tavio::testing
