#include "plugins/quorvelle/wifi/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugins/quorvelle/wifi/end_marker.h"
#include "plugins/quorvelle/wifi/scripted_server_for_test.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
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

// Bytes that differ from their neighbours, so a lost, doubled or misplaced piece shows.
std::string patterned(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0x7f);
  return bytes;
}

class TcpClientTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt_.block_on(std::move(task));
  }

  // What one read handed to its sink, with the read's own account.
  struct FileRead {
    std::vector<std::uint8_t> data;
    std::uint64_t bytes_written = 0;
    bool marker_found = false;
  };

  // One read on `client` into memory.
  Result<FileRead> read_on(TcpClient& client, std::uint64_t expected_size) {
    MemoryReadSink sink;
    auto outcome = run(client.read_until_end_marker(expected_size, sink, std::nullopt));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    EXPECT_EQ(outcome->size, sink.bytes().size());
    return FileRead{sink.take(), outcome->bytes_written, outcome->marker_found};
  }

  // Connects a client to `server` and reads once.
  Result<FileRead> read_from(const ScriptedServer& server, std::uint64_t expected_size,
                             TcpClientLimits limits = {}) {
    auto client = TcpClient::create(server.address(), limits);
    const auto connected = run(client->connect());
    EXPECT_TRUE(connected.has_value());
    return read_on(*client, expected_size);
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
  // Many socket reads in a row, some taken at once and some after a wait.
  const std::string large = patterned((3u << 20) + 7);
  const Case cases[] = {
      {"file of many reads",
       {{large.substr(0, 1'000'003), 50ms}, {large.substr(1'000'003) + kOldMarker}},
       large.size(),
       large,
       large.size() + 5,
       true},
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
      // With a size the marker is the first one after the file, whatever comes with it.
      {"known size, marker and more in one read",
       {{file + kNewMarker + "x"}},
       1000,
       file,
       1006,
       true},
      {"known size, peer closes past the size", {{file + "xy"}}, 1000, file, 1002, false},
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

// The recorder may already send more after a file's marker: the read of a file of known size
// ends on the marker at once rather than waiting for the idle limit.
TEST_F(TcpClientTest, AFileOfKnownSizeEndsOnItsMarkerWhateverFollowsIt) {
  const TcpClientLimits limits{.connect = 1s, .idle = 3s, .overall = 30s};
  const std::string file = patterned(70'000);
  ScriptedServer server({{file + kOldMarker + "next file"}}, /*close_at_end=*/false);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = read_from(server, file.size(), limits);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->data, bytes_of(file));
  EXPECT_TRUE(outcome->marker_found);
  EXPECT_LT(std::chrono::steady_clock::now() - started, limits.idle);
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

TEST_F(TcpClientTest, TheIdleLimitStartsAgainOnEveryPacket) {
  // Scaled down: a sender that pauses 40% of the idle limit between packets is read to the end,
  // though the read as a whole lasts well past the limit; a silence as long as the limit ends it.
  const TcpClientLimits limits{.connect = 1s, .idle = 1s, .overall = 30s};
  std::vector<Step> steady(6, Step{"a", 400ms});
  steady.push_back({"b" + kNewMarker});
  ScriptedServer patient(steady);
  const auto patient_started = std::chrono::steady_clock::now();
  const auto outcome = read_from(patient, 0, limits);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->data, bytes_of("aaaaaab"));
  EXPECT_GE(std::chrono::steady_clock::now() - patient_started, 2 * limits.idle);

  ScriptedServer silent({{"a", 400ms}}, /*close_at_end=*/false);
  const auto started = std::chrono::steady_clock::now();
  const auto idle = read_from(silent, 0, limits);
  ASSERT_FALSE(idle.has_value());
  EXPECT_EQ(idle.error(), QuorvelleError::wifi_timeout("idle"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, limits.idle);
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
  MemoryReadSink sink;
  const auto outcome = run(client->read_until_end_marker(0, sink, std::move(sender)));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(sink.bytes().size(), 500u);
  // Only the first pair fitted (its count depends on how the bytes were read); the read's sender
  // is gone, so the channel is now closed.
  const auto first = receiver.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(first->bytes_written, 0u);
  EXPECT_LT(first->bytes_written, 505u);
  EXPECT_EQ(first->expected_size, 0u);
  EXPECT_EQ(receiver.try_recv().error(), runtime::ChannelError::closed());
}

// The sink's failure (a full disk) ends the read with that error; a read starts its sink
// afresh, so bytes of an earlier attempt never stay in front of the file.
TEST_F(TcpClientTest, ASinkFailureEndsTheReadAndEveryReadStartsItsSinkAfresh) {
  class RefusingSink final : public TcpReadSink {
   public:
    std::expected<void, QuorvelleError> start(std::uint64_t) override { return {}; }
    std::expected<void, QuorvelleError> append(std::span<const std::uint8_t> bytes) override {
      taken += bytes.size();
      if (taken > 100'000) return std::unexpected(QuorvelleError::internal("disk full"));
      return {};
    }
    std::size_t taken = 0;
  };
  ScriptedServer big({{patterned(300'000) + kNewMarker}}, /*close_at_end=*/false);
  auto client = TcpClient::create(big.address());
  ASSERT_TRUE(run(client->connect()).has_value());
  RefusingSink refusing;
  const auto refused = run(client->read_until_end_marker(300'000, refusing, std::nullopt));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), QuorvelleError::internal("disk full"));
  // The read let go of the client's lock.
  EXPECT_TRUE(run(runtime::timeout(2s, client->disconnect())).has_value());

  ScriptedServer small({{"fresh" + kOldMarker}});
  auto second = TcpClient::create(small.address());
  ASSERT_TRUE(run(second->connect()).has_value());
  MemoryReadSink sink;
  ASSERT_TRUE(sink.append(bytes_of("stale")).has_value());
  const auto read = run(second->read_until_end_marker(0, sink, std::nullopt));
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(sink.bytes(), bytes_of("fresh"));
  EXPECT_EQ(read->size, 5u);
}

TEST_F(TcpClientTest, AnAbandonedReadEndsAsCancelledAndFreesTheClient) {
  struct Case {
    const char* name;
    std::size_t mebibytes;  // sent, with no marker and no close
    std::uint64_t seen_before_abandoning;
  };
  const Case cases[] = {
      // The sender keeps going: only the abandonment can end this read early.
      {"amid a stream", 400, 1u << 20},
      // Everything sent has been read: the read is waiting for more.
      {"while waiting for bytes", 1, 1u << 20},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{filler(1 << 20, 'm'), 0ms, c.mebibytes}}, /*close_at_end=*/false);
    auto client = TcpClient::create(server.address());
    ASSERT_TRUE(run(client->connect()).has_value()) << c.name;
    auto [sender, receiver] = runtime::mpsc::channel<TcpProgress>(1 << 14);
    MemoryReadSink sink;
    auto reading = rt_.spawn(client->read_until_end_marker(0, sink, std::move(sender)));
    std::uint64_t seen = 0;
    auto take_progress = [&] {
      while (auto pair = receiver.try_recv()) seen = pair->bytes_written;
    };
    ASSERT_TRUE(testing::eventually([&] {
      take_progress();
      return seen >= c.seen_before_abandoning;
    })) << c.name;
    reading.abort();
    const auto joined = rt_.block_on(reading.join());
    // Cancelled, not turned into a read error of its own.
    ASSERT_FALSE(joined.has_value()) << c.name;
    EXPECT_TRUE(joined.error().is_cancelled()) << c.name << ": " << joined.error().to_string();
    take_progress();
    EXPECT_LT(seen, 200u << 20) << c.name;
    // The read let go of the client's lock.
    EXPECT_TRUE(run(runtime::timeout(2s, client->disconnect())).has_value()) << c.name;
  }
}

TEST_F(TcpClientTest, ConnectReconnectAndDisconnectKeepOneStream) {
  testing::LogCapture logs;
  auto client = TcpClient::create("127.0.0.1:1");
  const auto no_stream = read_on(*client, 0);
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
  EXPECT_EQ(read_on(*shared, 0)->data, bytes_of("one"));
  // The same server plays its script only once: a reconnect gets a fresh, silent stream.
  ASSERT_TRUE(run(shared->reconnect()).has_value());
  EXPECT_TRUE(testing::eventually([&] { return first.accepted() == 2; }));
  run(shared->disconnect());
  EXPECT_TRUE(logs.contains("TCP disconnected"));
  EXPECT_EQ(read_on(*shared, 0).error().io_kind(), "NotConnected");
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
