#include "plugins/quorvelle/wifi/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugins/quorvelle/wifi/end_marker.h"
#include "plugins/quorvelle/wifi/scripted_server_for_test.h"
#include "runtime/runtime.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle::wifi {
namespace {

using namespace std::chrono_literals;
using test::kNewMarker;
using test::kOldMarker;
using test::ScriptedServer;
using test::Step;

std::string filler(std::size_t n, char c = 'a') { return std::string(n, c); }

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class TcpClientTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt_.block_on(std::move(task));
  }

  // Connects a client to `server` and reads once.
  Result<TcpReadOutcome> read_from(const ScriptedServer& server, std::uint64_t expected_size,
                                   TcpClientLimits limits = {}) {
    auto client = TcpClient::create(server.address(), limits);
    const auto connected = run(client->connect());
    EXPECT_TRUE(connected.has_value());
    return run(client->read_until_end_marker(expected_size, std::nullopt));
  }

  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 2}};
};

TEST(EndMarkerTest, CountsAMarkerOnlyAtTheEndAndAfterTheExpectedSize) {
  struct Case {
    const char* name;
    std::string received;
    std::uint64_t expected_size;
    std::optional<std::string_view> marker;
  };
  const Case cases[] = {
      {"old marker, no size", filler(15) + kOldMarker, 0, "old"},
      {"new marker alone", kNewMarker, 0, "new"},
      {"marker then more bytes", kNewMarker + "x", 0, std::nullopt},
      {"four marker bytes", kNewMarker.substr(1), 0, std::nullopt},
      {"exactly the size before it", filler(1000) + kNewMarker, 1000, "new"},
      {"more than the size before it", filler(1200) + kOldMarker, 1000, "old"},
      // A file whose bytes happen to end like a marker before the size is reached: data.
      {"marker-like bytes inside the file", filler(500) + kNewMarker, 1000, std::nullopt},
      {"one byte short of the size", filler(999) + kNewMarker, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trailing_end_marker(bytes_of(c.received), c.expected_size), c.marker) << c.name;
  }
}

TEST_F(TcpClientTest, ReadsUpToTheEndMarkerOrThePeersCloseAndCutsTheResult) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::uint64_t expected_size;
    std::string data;
    std::uint64_t bytes_written;
    bool marker_found;
  };
  const std::string file = filler(1000, 'f');
  const Case cases[] = {
      {"known size, new marker", {{file + kNewMarker}}, 1000, file, 1005, true},
      {"no size, old marker", {{filler(15) + kOldMarker}}, 0, filler(15), 20, true},
      {"no size, only the marker", {{kNewMarker}}, 0, "", 5, true},
      {"marker split across two reads",
       {{filler(10) + kNewMarker.substr(0, 2), 150ms}, {kNewMarker.substr(2)}},
       0,
       filler(10),
       15,
       true},
      // The marker is not at the end of what arrived: the read goes on, here until the close.
      {"marker followed by more bytes",
       {{filler(10) + kOldMarker + "xyz", 150ms}},
       0,
       filler(10) + kOldMarker + "xyz",
       18,
       false},
      // Marker-like bytes inside a file of known size arrive at the end of one read: data.
      {"marker-like bytes before the size",
       {{filler(495) + kNewMarker, 150ms}, {filler(500) + kNewMarker}},
       1000,
       filler(495) + kNewMarker + filler(500),
       1005,
       true},
      {"more than the size before the marker",
       {{file + "surplus" + kNewMarker}},
       1000,
       file,
       1012,
       true},
      {"peer closes early, size known", {{filler(300)}}, 1000, filler(300), 300, false},
      {"peer closes early, no size", {{filler(300)}}, 0, filler(300), 300, false},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    const auto outcome = read_from(server, c.expected_size);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().display();
    EXPECT_EQ(outcome->data, bytes_of(c.data)) << c.name;
    EXPECT_EQ(outcome->bytes_written, c.bytes_written) << c.name;
    EXPECT_EQ(outcome->marker_found, c.marker_found) << c.name;
  }
}

TEST_F(TcpClientTest, StopsPastTheSizeLimitWithoutAMarker) {
  testing::LogCapture logs;
  // Expected 1,000: the limit is 1,000 + 65,541; the server then stays silent and open.
  ScriptedServer server({{filler(66'542)}}, /*close_at_end=*/false);
  const auto outcome = read_from(server, 1000);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->bytes_written, 66'542u);
  EXPECT_EQ(outcome->data, bytes_of(filler(1000)));
  EXPECT_FALSE(outcome->marker_found);
  EXPECT_TRUE(logs.contains("TCP data exceeded expected size without end marker"));
}

TEST_F(TcpClientTest, StopsPast500MiBWhenNoSizeIsExpected) {
  const std::string mebibyte = filler(1 << 20, 'm');
  // 500 MiB exactly is still within the limit; one more byte is past it.
  ScriptedServer server({{mebibyte, 0ms, 500}, {"+"}}, /*close_at_end=*/false);
  const auto outcome = read_from(server, 0);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->bytes_written, kUnsizedReadLimit + 1);
  EXPECT_EQ(outcome->data.size(), kUnsizedReadLimit + 1);
  EXPECT_FALSE(outcome->marker_found);
}

TEST_F(TcpClientTest, SilenceUpToTheIdleLimitDoesNotEndARead) {
  // Scaled down: pauses of 40% of the idle limit pass; a silence as long as the limit ends it.
  const TcpClientLimits limits{.connect = 1s, .idle = 1s, .overall = 30s};
  ScriptedServer patient({{"a", 400ms}, {"b", 400ms}, {"c" + kNewMarker}});
  const auto outcome = read_from(patient, 0, limits);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->data, bytes_of("abc"));

  ScriptedServer silent({{"a", 400ms}}, /*close_at_end=*/false);
  const auto started = std::chrono::steady_clock::now();
  const auto idle = read_from(silent, 0, limits);
  ASSERT_FALSE(idle.has_value());
  EXPECT_EQ(idle.error(), QuorvelleError::wifi_timeout("idle"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(TcpClientTest, TheWholeReadIsBoundedBeforeEachRead) {
  const TcpClientLimits limits{.connect = 1s, .idle = 1s, .overall = 300ms};
  std::vector<Step> trickle(30, Step{"x", 50ms});
  ScriptedServer server(trickle, /*close_at_end=*/false);
  const auto outcome = read_from(server, 0, limits);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), QuorvelleError::wifi_timeout("overall"));
}

TEST_F(TcpClientTest, AFullProgressChannelLosesUpdatesNotTheTransfer) {
  std::vector<Step> chunks(5, Step{filler(100), 80ms});
  chunks.push_back({kNewMarker});
  ScriptedServer server(chunks);
  auto client = TcpClient::create(server.address());
  ASSERT_TRUE(run(client->connect()).has_value());
  auto [sender, receiver] = runtime::mpsc::channel<TcpProgress>(1);
  const auto outcome = run(client->read_until_end_marker(0, std::move(sender)));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->data.size(), 500u);
  // Only the first pair fitted (its count depends on how the bytes were read); the read's sender
  // is gone, so the channel is now closed.
  const auto first = receiver.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(first->bytes_written, 0u);
  EXPECT_LT(first->bytes_written, 505u);
  EXPECT_EQ(first->expected_size, 0u);
  EXPECT_EQ(receiver.try_recv().error(), runtime::ChannelError::closed());
}

TEST_F(TcpClientTest, ConnectReconnectAndDisconnectKeepOneStream) {
  testing::LogCapture logs;
  auto client = TcpClient::create("127.0.0.1:1");
  const auto no_stream = run(client->read_until_end_marker(0, std::nullopt));
  ASSERT_FALSE(no_stream.has_value());
  EXPECT_EQ(no_stream.error().display(), "wifi tcp error: not connected");
  EXPECT_EQ(no_stream.error().io_kind(), "NotConnected");
  run(client->disconnect());
  EXPECT_FALSE(logs.contains("TCP disconnected"));

  const auto refused = run(client->connect());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "wifi tcp error: connect failed: Connection refused");
  EXPECT_EQ(refused.error().io_kind(), "ConnectionRefused");

  ScriptedServer first({{"one" + kNewMarker}}, /*close_at_end=*/false);
  auto shared = TcpClient::create(first.address());
  ASSERT_TRUE(run(shared->connect()).has_value());
  EXPECT_EQ(run(shared->read_until_end_marker(0, std::nullopt))->data, bytes_of("one"));
  // The same server plays its script only once: a reconnect gets a fresh, silent stream.
  ASSERT_TRUE(run(shared->reconnect()).has_value());
  EXPECT_TRUE(testing::eventually([&] { return first.accepted() == 2; }));
  run(shared->disconnect());
  EXPECT_TRUE(logs.contains("TCP disconnected"));
  EXPECT_EQ(run(shared->read_until_end_marker(0, std::nullopt)).error().io_kind(), "NotConnected");
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
