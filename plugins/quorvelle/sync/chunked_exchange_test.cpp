// The chunked exchanges against the recorder emulator: listings, chunk fetches with their CRC
// test, session deletion, and the limits and faults of each.
#include <zlib.h>

#include "plugins/quorvelle/protocol/chunk_check.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/sync/chunked.h"
#include "plugins/quorvelle/sync/sync_fixture_for_test.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle::sync {
namespace {

using boost::asio::awaitable;
using testing::recorder::ChunkedSession;
using testing::recorder::RecorderDescription;

constexpr std::string_view kDate = "2024-01-05";
constexpr std::string_view kSess = "20240105_093000";

ble::Bytes pattern(std::size_t n, std::uint8_t seed) {
  ble::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

std::string crc_hex(const ble::Bytes& bytes, bool upper) {
  const std::uint32_t crc = protocol::crc32_ieee(bytes);
  return upper ? fmt::format("{:08X}", crc) : fmt::format("{:08x}", crc);
}

RecorderDescription two_sessions() {
  RecorderDescription d;
  d.sessions.push_back(ChunkedSession{std::string(kDate), std::string(kSess),
                                      {{"000000.mp3", pattern(1000, 1)}, {"000001.mp3", pattern(517, 2)}}});
  d.sessions.push_back(ChunkedSession{std::string(kDate), "20240105_120000", {{"000000.mp3", pattern(10, 3)}}});
  d.sessions.push_back(ChunkedSession{"2024-01-06", "20240106_080000", {{"000000.mp3", pattern(10, 4)}}});
  return d;
}

std::size_t feed_bytes(const ble::GattNotification& notification) {
  return notification.value.size();
}

// Each exchange reads a channel that holds at most `bound` bytes for it; a chunk request is
// answered at once with the announcement, its 2000 bytes in ten frames and the CRC, all before
// the exchange's reader gets its turn.
class FloodingTransport final : public ble::Transport {
 public:
  explicit FloodingTransport(std::size_t bound) : bound_(bound) {}

  ble::AsyncResult<void> send_command(std::string) override {
    const auto text = [](const std::string& t) {
      return ble::GattNotification{
          *ble::Uuid::parse(protocol::kCommandNotifyUuid), {}, ble::Bytes(t.begin(), t.end())};
    };
    const ble::Bytes chunk = pattern(2000, 5);
    (void)events_->send(text("MCU&U_CHUNK&2000"));
    for (std::size_t at = 0; at < chunk.size(); at += 200) {
      (void)events_->send(
          ble::GattNotification{*ble::Uuid::parse(protocol::kAudioNotifyUuid),
                                {},
                                ble::Bytes(chunk.begin() + static_cast<std::ptrdiff_t>(at),
                                           chunk.begin() + static_cast<std::ptrdiff_t>(at + 200))});
    }
    (void)events_->send(text("MCU&CRC&" + crc_hex(chunk, true)));
    co_return ble::Result<void>{};
  }
  ble::AsyncResult<void> write_bytes(ble::Bytes, std::uint8_t) override {
    co_return ble::Result<void>{};
  }
  ble::AsyncResult<ble::NotificationStream> notifications() override {
    auto channel = runtime::broadcast::holding_channel<ble::GattNotification>(bound_, &feed_bytes);
    events_.emplace(std::move(channel.first));
    co_return ble::NotificationStream(std::move(channel.second));
  }
  ble::AsyncResult<void> disconnect() override { co_return ble::Result<void>{}; }
  bool is_available() const override { return true; }
  ble::AsyncResult<void> resubscribe_notifications() override { co_return ble::Result<void>{}; }
  ble::AsyncResult<void> subscribe_audio() override { co_return ble::Result<void>{}; }
  ble::AsyncResult<void> unsubscribe_audio() override { co_return ble::Result<void>{}; }

 private:
  std::size_t bound_;
  std::optional<ble::EventSender> events_;
};

TEST(ChunkFetchLoss, AFeedThatLostNotificationsFailsTheFetchAsInterrupted) {
  runtime::Runtime rt(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true});
  rt.block_on([&]() -> awaitable<void> {
    FloodingTransport roomy(1 << 20);
    const auto whole = co_await fetch_chunk(roomy, std::string(kDate), std::string(kSess),
                                            "000000.mp3");
    CO_ASSERT(whole, whole.error().display());
    EXPECT_EQ(whole->bytes, pattern(2000, 5));
    // Four of the twelve notifications fit: the announcement and seven frames are lost.
    FloodingTransport tight(4 * 200);
    const auto cut = co_await fetch_chunk(tight, std::string(kDate), std::string(kSess),
                                          "000000.mp3");
    CO_ASSERT(!cut, "");
    EXPECT_EQ(cut.error().kind(), QuorvelleError::Kind::DownloadInterrupted);
    EXPECT_EQ(cut.error().display(), "download interrupted: 8 notifications lost (received 0/? bytes)");
  });
}

using ChunkedExchangeTest = SyncFixture;

TEST_F(ChunkedExchangeTest, ListFetchAndDeleteASessionOnTheRecorder) {
  start(two_sessions());
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    if (!link) co_return;
    const auto sessions = co_await list_sessions(*link, std::string(kDate));
    EXPECT_EQ(sessions.value(), (std::vector<std::string>{std::string(kSess), "20240105_120000"}));
    const auto chunks = co_await list_chunks(*link, std::string(kDate), std::string(kSess));
    CO_ASSERT(chunks, chunks.error().display());
    CO_ASSERT(chunks->size() == 2u, "");
    EXPECT_EQ((*chunks)[1], (ChunkInfo{std::string(kDate), std::string(kSess), "000001.mp3", 517}));
    for (const auto& chunk : *chunks) {
      const auto fetched = co_await fetch_chunk(*link, chunk.date, chunk.sess, chunk.file);
      CO_ASSERT(fetched, fetched.error().display());
      EXPECT_EQ(fetched->bytes.size(), chunk.size);
      const auto audio = check_fetched_chunk(*fetched, nullptr);
      CO_ASSERT(audio, audio.error().display());
      EXPECT_EQ(*audio, pattern(chunk.size, chunk.file == "000000.mp3" ? 1 : 2));
    }
    const auto deleted = co_await delete_session_exchange(*link, std::string(kDate), std::string(kSess));
    EXPECT_TRUE(deleted) << deleted.error().display();
    // Gone now: the recorder refuses, and the listing no longer names it.
    const auto again = co_await delete_session_exchange(*link, std::string(kDate), std::string(kSess));
    CO_ASSERT(!again, "");
    EXPECT_EQ(again.error().display(),
              "delete session refused by device: date=2024-01-05 sess=20240105_093000");
    EXPECT_EQ(again.error().error_code(), "QUORVELLE_DELETE_SESSION_REFUSED");
    const auto after = co_await list_sessions(*link, std::string(kDate));
    EXPECT_EQ(after.value(), std::vector<std::string>{"20240105_120000"});
  });
  EXPECT_EQ(mentions("count mismatch"), 0u);
}

TEST_F(ChunkedExchangeTest, BadNamesEndBeforeAnythingIsSent) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    if (!link) co_return;
    const auto before = emulator_->commands().size();
    const auto date = co_await list_sessions(*link, "2024-1-05");
    EXPECT_EQ(date.error().display(), "chunked protocol error: CHUNKED_BAD_DATE");
    const auto sess = co_await list_chunks(*link, std::string(kDate), "2024");
    EXPECT_EQ(sess.error().display(), "chunked protocol error: CHUNKED_BAD_SESS_ID");
    const auto file = co_await fetch_chunk(*link, std::string(kDate), std::string(kSess), "7.mp3");
    EXPECT_EQ(file.error().display(), "chunked protocol error: CHUNKED_BAD_CHUNK_FILENAME");
    const auto del = co_await delete_session_exchange(*link, "x", std::string(kSess));
    EXPECT_EQ(del.error().error_code(), "QUORVELLE_CHUNKED_PROTOCOL_ERROR");
    EXPECT_EQ(emulator_->commands().size(), before);
  });
}

struct ChunkedListCase {
  std::string name;
  std::vector<Step> script;
  std::optional<std::vector<std::string>> sessions;  // none: an error
  std::string error;
  runtime::Duration took{};
  bool mismatch_warned = false;
};

TEST_F(ChunkedExchangeTest, SessionListingTable) {
  const std::string sess1 = "MCU&SESS&2024-01-05&20240105_093000";
  const std::string sess2 = "MCU&SESS&2024-01-05&20240105_120000";
  const std::vector<ChunkedListCase> cases = {
      {"duplicates dropped",
       {text(sess1), text(sess1), text(sess2), text("MCU&SESS_SUM&2024-01-05&2&0")},
       std::vector<std::string>{"20240105_093000", "20240105_120000"},
       "",
       {},
       false},
      {"sum of zero first",
       {text("MCU&SESS_SUM&2024-01-05&0&0")},
       std::vector<std::string>{},
       "",
       {},
       false},
      {"sum disagrees: warned, not raised",
       {text(sess1), text(sess2), text("MCU&SESS_SUM&2024-01-05&3&0")},
       std::vector<std::string>{"20240105_093000", "20240105_120000"},
       "",
       {},
       true},
      {"other dates and characteristics ignored",
       {text("MCU&SESS&2024-01-06&20240106_080000"),
        audio({'M', 'C', 'U', '&', 'S', 'E', 'S', 'S', '_', 'S', 'U', 'M'}), text(sess1),
        text("MCU&SESS_SUM&2024-01-06&1&0"), text("MCU&SESS_SUM&2024-01-05&1&0")},
       std::vector<std::string>{"20240105_093000"},
       "",
       {},
       false},
      {"sum of another date, then silence",
       {text(sess1), text("MCU&SESS_SUM&2024-01-06&1&0")},
       std::nullopt,
       "CHUNKED_LIST_SESSIONS_TIMEOUT",
       2s,
       false},
      {"malformed reply",
       {text(sess1), text("MCU&SESS&2024-01-05&bad")},
       std::nullopt,
       "chunked protocol error: CHUNKED_PARSE_ERROR",
       {},
       false},
      {"battery reports keep it waiting",
       {text(sess1), pause(1500ms), text("MCU&BAT&80"), pause(1500ms), text("MCU&BAT&80"),
        pause(1500ms), text("MCU&SESS_SUM&2024-01-05&1&0")},
       std::vector<std::string>{"20240105_093000"},
       "",
       4500ms,
       false},
      {"link lost before the sum",
       {text(sess1), pause(100ms), end_link()},
       std::nullopt,
       "CHUNKED_LIST_SESSIONS_STREAM_CLOSED",
       100ms,
       false},
  };
  start();
  emulator_->on_command(CommandRule::when("APP&LIST_SESS&").silent());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      if (!link) co_return;
      auto player = rt_.spawn(play_after("APP&LIST_SESS&", c.script));
      const auto begun = runtime::now();
      const auto listed = co_await list_sessions(*link, std::string(kDate));
      const auto took = runtime::now() - begun;
      player.abort();
      if (c.sessions) {
        CO_ASSERT(listed, listed.error().display());
        EXPECT_EQ(*listed, *c.sessions);
      } else {
        CO_ASSERT(!listed, "");
        EXPECT_EQ(listed.error().display(), c.error);
      }
      if (c.took != runtime::Duration{}) {
        EXPECT_GE(took, c.took);
        EXPECT_LT(took, c.took + 200ms);
      }
      co_await link->disconnect();
      co_await runtime::sleep(1s);
    });
    EXPECT_EQ(mentions("[quorvelle] list_sessions count mismatch for 2024-01-05: reported=3 collected=2"),
              c.mismatch_warned ? 1u : 0u);
  }
}

TEST_F(ChunkedExchangeTest, ReportsForeverCannotHoldAListingOpen) {
  start();
  emulator_->on_command(CommandRule::when("APP&LIST_CHUNK&").silent());
  std::vector<Step> reports;
  for (int i = 0; i < 90; ++i) {
    reports.push_back(text("MCU&BAT&80"));
    reports.push_back(pause(1s));
  }
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    if (!link) co_return;
    auto player = rt_.spawn(play_after("APP&LIST_CHUNK&", reports));
    const auto begun = runtime::now();
    const auto listed = co_await list_chunks(*link, std::string(kDate), std::string(kSess));
    player.abort();
    CO_ASSERT(!listed, "");
    EXPECT_EQ(listed.error().display(), "CHUNKED_LIST_CHUNKS_TIMEOUT");
    EXPECT_EQ(listed.error().error_code(), "CHUNKED_LIST_CHUNKS_TIMEOUT");
    EXPECT_EQ(runtime::now() - begun, 60s);
  });
}

TEST_F(ChunkedExchangeTest, ChunkListingKeepsDuplicatesAndWarnsOnMismatch) {
  start();
  const std::string line = "MCU&CHUNK&2024-01-05&20240105_093000&000000.mp3.enc&100";
  emulator_->on_command(CommandRule::when("APP&LIST_CHUNK&")
                            .reply({line, "MCU&CHUNK&2024-01-05&20240105_120000&000001.mp3&5", line,
                                    "MCU&CHUNK_SUM&2024-01-05&20240105_093000&3&200"}));
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    if (!link) co_return;
    const auto listed = co_await list_chunks(*link, std::string(kDate), std::string(kSess));
    CO_ASSERT(listed, listed.error().display());
    CO_ASSERT(listed->size() == 2u, "");
    EXPECT_EQ((*listed)[0], (*listed)[1]);
    EXPECT_EQ((*listed)[0].size, 100u);
  });
  EXPECT_EQ(mentions("[quorvelle] list_chunks count mismatch for 2024-01-05/20240105_093000: reported=3 collected=2"),
            1u);
}

struct FetchCase {
  std::string name;
  std::vector<Step> script;
  std::optional<std::size_t> bytes;  // none: an error
  std::string error;
  std::string warning;
};

TEST_F(ChunkedExchangeTest, ChunkFetchTable) {
  const std::vector<FetchCase> cases = {
      {"bytes before the length", {audio_of(2048), text("MCU&U_CHUNK&4096"), audio_of(2048), text("MCU&CRC&00000000")},
       4096, "", ""},
      {"overshoot cut to the length", {text("MCU&U_CHUNK&4096"), audio_of(4100), text("MCU&CRC&00000000")}, 4096, "", ""},
      {"crc before the length ends with what came", {audio_of(100), text("MCU&CRC&00000000"), text("MCU&U_CHUNK&4096")},
       100, "", ""},
      {"later length replaces the first", {text("MCU&U_CHUNK&10"), text("MCU&U_CHUNK&20"), text("MCU&CRC&00000000"), audio_of(20)},
       20, "", ""},
      {"length with a plus sign", {text("MCU&U_CHUNK&+1000"), audio_of(1000), text("MCU&CRC&00000000")}, 1000, "", ""},
      {"crc without a length takes what came", {audio_of(512), text("MCU&CRC&00000000")}, 512, "", ""},
      {"a listing line of another exchange is ignored",
       {text("MCU&U_CHUNK&10"), text("MCU&CHUNK&2024-01-05&20240105_093000&000000.mp3.enc&100"), audio_of(10),
        text("MCU&CRC&00000000")},
       10, "", ""},
      {"refused", {text("MCU&U_CHUNK&ERR")}, std::nullopt, "CHUNKED_DOWNLOAD_CHUNK_ERR",
       "[quorvelle] device returned U_CHUNK&ERR for 2024-01-05/20240105_093000/<redacted>.mp3"},
      {"no crc within the limit", {text("MCU&U_CHUNK&10"), audio_of(10)}, std::nullopt, "CHUNKED_DOWNLOAD_CHUNK_TIMEOUT", ""},
      {"reports do not extend the limit",
       {text("MCU&U_CHUNK&10"), pause(30s), text("MCU&BAT&1"), pause(29s), text("MCU&BAT&1"), pause(20s)}, std::nullopt,
       "CHUNKED_DOWNLOAD_CHUNK_TIMEOUT", ""},
      {"link lost before the crc", {text("MCU&U_CHUNK&10"), pause(10ms), end_link()}, std::nullopt,
       "CHUNKED_DOWNLOAD_STREAM_CLOSED", ""},
      {"short at the deadline", {text("MCU&U_CHUNK&4096"), audio_of(1000), text("MCU&CRC&00000000")}, std::nullopt,
       "CHUNKED_DOWNLOAD_SHORT_READ", "[quorvelle] chunk <redacted>.mp3 short read after CRC: 1000/4096"},
      {"short when the link ends",
       {text("MCU&U_CHUNK&4096"), audio_of(1000), text("MCU&CRC&00000000"), pause(10ms), end_link()}, std::nullopt,
       "CHUNKED_DOWNLOAD_SHORT_READ", "[quorvelle] chunk <redacted>.mp3 stream closed after CRC: 1000/4096"},
      {"malformed crc", {text("MCU&U_CHUNK&10"), text("MCU&CRC&0x000000")}, std::nullopt,
       "chunked protocol error: CHUNKED_PARSE_ERROR", ""},
  };
  start();
  emulator_->on_command(CommandRule::when("APP&U_CHUNK&").silent());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      if (!link) co_return;
      auto player = rt_.spawn(play_after("APP&U_CHUNK&", c.script));
      const auto begun = runtime::now();
      const auto fetched = co_await fetch_chunk(*link, std::string(kDate), std::string(kSess), "000003.mp3");
      const auto took = runtime::now() - begun;
      player.abort();
      if (c.bytes) {
        CO_ASSERT(fetched, fetched.error().display());
        EXPECT_EQ(fetched->bytes.size(), *c.bytes);
        EXPECT_EQ(fetched->crc_text, "00000000");
      } else {
        CO_ASSERT(!fetched, "");
        EXPECT_EQ(fetched.error().display(), c.error);
        if (c.error == "CHUNKED_DOWNLOAD_CHUNK_TIMEOUT" || c.warning.find("short read") != std::string::npos) {
          EXPECT_EQ(took, 60s);
        }
      }
      co_await link->disconnect();
      co_await runtime::sleep(1s);
    });
    if (!c.warning.empty()) {
      EXPECT_EQ(mentions(c.warning), 1u);
    }
  }
}

TEST_F(ChunkedExchangeTest, FetchedChunkIsCheckedAgainstItsCrcInEitherCase) {
  const auto bytes = pattern(333, 9);
  const FetchedChunk upper{"000001.mp3", bytes, crc_hex(bytes, true)};
  const FetchedChunk lower{"000001.mp3", bytes, crc_hex(bytes, false)};
  EXPECT_EQ(check_fetched_chunk(upper, nullptr).value(), bytes);
  EXPECT_EQ(check_fetched_chunk(lower, nullptr).value(), bytes);
  auto altered = bytes;
  altered[100] ^= 1;
  const FetchedChunk wrong{"000001.mp3", altered, crc_hex(bytes, false)};
  const auto mismatch = check_fetched_chunk(wrong, nullptr);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), fmt::format("chunk crc mismatch: idx=000001.mp3 expected={} actual={:08x}",
                                                    crc_hex(bytes, false), protocol::crc32_ieee(altered)));
  EXPECT_EQ(mismatch.error().error_code(), "QUORVELLE_CHUNK_CRC_MISMATCH");
  // An encrypted chunk is checked before it is decrypted: a mismatch never reaches the key.
  const protocol::RecordingKey key{};
  const FetchedChunk sealed{"000001.mp3.enc", altered, crc_hex(bytes, false)};
  EXPECT_EQ(check_fetched_chunk(sealed, &key).error().error_code(), "QUORVELLE_CHUNK_CRC_MISMATCH");
  const auto unaligned = pattern(15, 1);
  const FetchedChunk odd{"000001.mp3.enc", unaligned, crc_hex(unaligned, false)};
  EXPECT_EQ(check_fetched_chunk(odd, &key).error().error_code(), "QUORVELLE_CHUNK_DECRYPT_FAILED");
}

TEST_F(ChunkedExchangeTest, DeletionWaitsForItsOwnAnswerWithinThirtySeconds) {
  start(two_sessions());
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    if (!link) co_return;
    emulator_->on_command(CommandRule::when("APP&D_SESS&").silent());
    // Another session's answer is no answer; the right one arrives later.
    auto player = rt_.spawn(play_after("APP&D_SESS&", {text("MCU&D_SESS&OK&2024-01-05&20240105_120000"), pause(10s),
                                                        text("MCU&D_SESS&ERR&2024-01-05&20240105_093000")}));
    const auto refused = co_await delete_session_exchange(*link, std::string(kDate), std::string(kSess));
    EXPECT_EQ(refused.error().display(), "delete session refused by device: date=2024-01-05 sess=20240105_093000");
    co_await player.join();
    const auto began = runtime::now();
    auto silent = rt_.spawn(play_after("APP&D_SESS&", {text("MCU&D_SESS&OK&2024-01-05&20240105_120000")}));
    const auto timed_out = co_await delete_session_exchange(*link, std::string(kDate), std::string(kSess));
    EXPECT_EQ(timed_out.error().display(), "CHUNKED_DELETE_SESSION_TIMEOUT");
    EXPECT_EQ(runtime::now() - began, 30s);
    silent.abort();
    auto closing = rt_.spawn(play_after("APP&D_SESS&", {pause(10ms), end_link()}));
    const auto closed = co_await delete_session_exchange(*link, std::string(kDate), std::string(kSess));
    EXPECT_EQ(closed.error().display(), "CHUNKED_DELETE_SESSION_STREAM_CLOSED");
    closing.abort();
  });
}

}  // namespace
}  // namespace tavio::quorvelle::sync
