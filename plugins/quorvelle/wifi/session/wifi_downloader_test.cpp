// Downloads over the recorder emulator's data socket: the two request paths, the length reply,
// the one reconnect, transfers broken off part-way, and the limits of the reply waits.

#include "plugins/quorvelle/wifi/session/wifi_downloader.h"

#include <gtest/gtest.h>

#include "plugins/quorvelle/wifi/session/wifi_road_fixture_for_test.h"

namespace tavio::quorvelle::wifi::test {
namespace {

using boost::asio::awaitable;
using testing::recorder::WifiCut;

const Bytes kFirst = pattern(3000, 1);
const Bytes kSecond = pattern(150'000, 7);  // more than one read of the socket

// Each case of a table talks to a recorder of its own.
RecorderDescription two_files(int number = 1) {
  RecorderDescription description;
  description.id = "C0:FF:EE:00:00:0" + std::to_string(number);
  description.files.push_back({"20240105", "REC0001.mp3", kFirst});
  description.files.push_back({"20240106", "REC0002.mp3", kSecond});
  return description;
}

class WifiDownloaderTest : public WifiRoadFixture {
 protected:
  struct Outcome {
    Result<WifiDownloadResult> result = std::unexpected(QuorvelleError::internal("not run"));
    // What reached the sink.
    Bytes data;
    runtime::Duration took{};
  };

  // The file request the recorder already has when the link switches to Wi-Fi.
  static awaitable<void> request_over_ble(ble::Transport& transport) {
    auto sent = co_await transport.send_command("APP&U&20240105&REC0001.mp3");
    EXPECT_TRUE(sent.has_value());
    co_await runtime::sleep(2s);  // the Bluetooth LE delivery goes by
  }

  // The recorder's hotspot up, as a set-up leaves it: requests are Wi-Fi ones from then on.
  static awaitable<void> hotspot_up(ble::Transport& transport) {
    auto sent = co_await transport.send_command("APP&WIFI");
    EXPECT_TRUE(sent.has_value());
    co_await runtime::sleep(1s);
  }

  // A downloader that takes over the Bluetooth LE transfer of request_over_ble.
  awaitable<std::unique_ptr<WifiDownloader>> switched_downloader(
      std::shared_ptr<ble::Transport> transport, TcpClientLimits limits = {}, bool connect = true) {
    auto downloader = co_await joined_downloader(std::move(transport), limits, connect);
    if (downloader) {
      EXPECT_TRUE(downloader->switched_request()->arm());
    }
    co_return downloader;
  }

  static awaitable<Outcome> download(WifiDownloader& downloader, std::string dir, std::string file,
                                     std::uint64_t hint,
                                     std::optional<WifiProgressSender> progress = std::nullopt) {
    Outcome out;
    MemoryReadSink sink;
    const auto begun = runtime::now();
    out.result =
        co_await downloader.download_file(std::move(dir), std::move(file), hint, sink, progress);
    out.took = runtime::now() - begun;
    if (out.result) {
      EXPECT_EQ(out.result->size, sink.bytes().size());
    }
    out.data = sink.take();
    co_return out;
  }
};

TEST_F(WifiDownloaderTest, FirstDownloadTrustsTheHintAndTheNextAsksForItsLength) {
  start(two_files());
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    CO_ASSERT(link, "");
    co_await request_over_ble(*link);
    auto downloader = co_await switched_downloader(link);
    CO_ASSERT(downloader, "");
    const auto commands_before = emulator_->commands().size();

    auto [sender, receiver] = runtime::mpsc::channel<TcpProgress>(64);
    auto first = co_await download(*downloader, "20240105", "REC0001.mp3", 3000, std::move(sender));
    CO_ASSERT(first.result, first.result.error().display());
    EXPECT_EQ(first.data, kFirst);
    EXPECT_EQ(first.result->expected_size, 3000u);
    EXPECT_TRUE(first.result->over_wifi);
    EXPECT_FALSE(downloader->first_download_after_switch());
    // Only the switch went out, half a second after the start; the file is handed back half a
    // second after it arrived.
    auto commands = emulator_->commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + commands_before, commands.end()),
              (std::vector<std::string>{"APP&U&WIFI"}));
    EXPECT_EQ(first.took, 1s);

    auto second = co_await download(*downloader, "20240106", "REC0002.mp3", 0);
    CO_ASSERT(second.result, second.result.error().display());
    EXPECT_EQ(second.data, kSecond);
    EXPECT_EQ(second.result->expected_size, kSecond.size());
    commands = emulator_->commands();
    EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()),
              (std::vector<std::string>{"APP&U&20240106&REC0002.mp3", "APP&U&WIFI"}));
    EXPECT_EQ(emulator_->wifi_clients_accepted(), 1u);

    // The read's pairs reached the caller's channel, which closed once its sender was released.
    std::optional<TcpProgress> last;
    while (auto update = co_await receiver.recv()) last = *update;
    CO_ASSERT(last, "no progress");
    EXPECT_EQ(*last, (TcpProgress{3005, 3000}));
  });
}

TEST(WifiLengthHeaderTest, ReadsTheAnnouncedLength) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> length;
    std::string error;
  };
  const Case cases[] = {
      {"MCU&U&LEN& 2048 ", 2048, ""},
      {"MCU&U&LEN&0", 0, ""},
      {"MCU&U&LEN&524288000", 524'288'000, ""},
      {"MCU&U&LEN&", std::nullopt, "protocol error: invalid LEN: "},
      {"MCU&U&LEN&12a", std::nullopt, "protocol error: invalid LEN: 12a"},
      {"MCU&U&LEN&18446744073709551616", std::nullopt,
       "protocol error: invalid LEN: 18446744073709551616"},
      {"MCU&U&LEN&524288001", std::nullopt,
       "protocol error: reported file size 524288001 exceeds max 524288000"},
      {"MCU&BAT&MCU&U&LEN&5", std::nullopt,
       "protocol error: expected MCU&U&LEN: MCU&BAT&MCU&U&LEN&5"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_u_len_header(c.text);
    if (c.length) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().display();
      EXPECT_EQ(*parsed, *c.length) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().display(), c.error) << c.text;
    }
  }
}

TEST_F(WifiDownloaderTest, ABrokenConnectionIsReconnectedOnceAndReadAgain) {
  struct Case {
    const char* name;
    int resets;
    bool no_stream;
    bool succeeds;
  };
  const Case cases[] = {
      {"reset on the first read", 1, false, true},
      {"reset on both reads", 2, false, false},
      {"no stream held", 0, true, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    logs_.clear();
    start(two_files(++number));
    for (int i = 0; i < c.resets; ++i) emulator_->cut_wifi_transfer({WifiCut::Kind::reset, 0});
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      CO_ASSERT(link, c.name);
      co_await request_over_ble(*link);
      const TcpClientLimits limits;
      auto downloader = co_await switched_downloader(link, limits, !c.no_stream);
      CO_ASSERT(downloader, c.name);
      auto out = co_await download(*downloader, "20240105", "REC0001.mp3", 3000);
      if (c.succeeds) {
        CO_ASSERT(out.result, std::string(c.name) + ": " + out.result.error().display());
        EXPECT_EQ(out.data, kFirst) << c.name;
      } else {
        CO_ASSERT(!out.result, c.name);
        EXPECT_EQ(out.result.error().kind(), QuorvelleError::Kind::WifiTcpError) << c.name;
        EXPECT_EQ(out.result.error().io_kind(), "ConnectionReset") << c.name;
        // The shortcut was tried; the next attempt asks for its file.
        EXPECT_FALSE(downloader->first_download_after_switch()) << c.name;
      }
      EXPECT_EQ(emulator_->wifi_clients_accepted(), c.no_stream ? 1u : 2u) << c.name;
    });
    EXPECT_EQ(lines_with({"reconnecting and retrying"}).size(), 1u) << c.name;
  }
}

// A stream the recorder closed before the file was whole is a lost connection, with or without
// a size: it is reconnected once at once, nothing of the file is handed over as if it were
// whole, and since the recorder does not send the rest of a file unasked, the download fails as
// a lost link for the caller to give up. The reconnected stream serves the next download.
TEST_F(WifiDownloaderTest, AStreamClosedPartWayIsReconnectedAndTheLinkGivenUp) {
  struct Case {
    const char* name;
    std::uint64_t hint;
    std::string next_dir;
    std::string next_file;
    const Bytes& next_whole;
  };
  const Case cases[] = {
      {"size known, the same file next", 3000, "20240105", "REC0001.mp3", kFirst},
      {"no size, the next file next", 0, "20240106", "REC0002.mp3", kSecond},
  };
  int number = 0;
  for (const auto& c : cases) {
    logs_.clear();
    start(two_files(++number));
    emulator_->cut_wifi_transfer({WifiCut::Kind::close, 1000});
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      CO_ASSERT(link, c.name);
      co_await request_over_ble(*link);
      auto downloader = co_await switched_downloader(link);
      CO_ASSERT(downloader, c.name);
      auto cut = co_await download(*downloader, "20240105", "REC0001.mp3", c.hint);
      CO_ASSERT(!cut.result, c.name);
      EXPECT_EQ(cut.result.error().display(),
                "wifi connection failed: TCP connection lost part-way through the file")
          << c.name;
      auto next = co_await download(*downloader, c.next_dir, c.next_file, 0);
      CO_ASSERT(next.result, std::string(c.name) + ": " + next.result.error().display());
      EXPECT_EQ(next.data, c.next_whole) << c.name;
      EXPECT_EQ(next.result->expected_size, c.next_whole.size()) << c.name;
      // The one reconnect, made by the cut download, carried the next one.
      EXPECT_EQ(emulator_->wifi_clients_accepted(), 2u) << c.name;
    });
    EXPECT_EQ(lines_with({"reconnecting and retrying"}).size(), 1u) << c.name;
    EXPECT_EQ(lines_with({"giving the WiFi link up"}).size(), 1u) << c.name;
  }
}

// A connection gone before the file began is read again on the new one; cut short there too,
// the link is given up rather than the short file handed over.
TEST_F(WifiDownloaderTest, AFileCutShortAfterTheReconnectIsALostLink) {
  start(two_files());
  emulator_->cut_wifi_transfer({WifiCut::Kind::reset, 0});
  emulator_->cut_wifi_transfer({WifiCut::Kind::close, 1000});
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    CO_ASSERT(link, "transport");
    co_await request_over_ble(*link);
    auto downloader = co_await switched_downloader(link);
    CO_ASSERT(downloader, "downloader");
    auto out = co_await download(*downloader, "20240105", "REC0001.mp3", 3000);
    CO_ASSERT(!out.result, "a short file");
    EXPECT_EQ(out.result.error().display(),
              "wifi connection failed: TCP connection lost again after the reconnect");
    EXPECT_EQ(emulator_->wifi_clients_accepted(), 2u);
  });
  EXPECT_EQ(lines_with({"reconnecting and retrying"}).size(), 1u);
}

// Retrying the shortcut would trust a request the recorder may no longer hold, and fail every
// file after it: the retry asks for its file.
TEST_F(WifiDownloaderTest, AFailedShortcutIsNotTriedAgain) {
  start(two_files());
  emulator_->on_command(CommandRule::when("APP&U&WIFI").silent().only(1));
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    CO_ASSERT(link, "");
    co_await request_over_ble(*link);
    co_await hotspot_up(*link);
    auto downloader = co_await switched_downloader(link);
    CO_ASSERT(downloader, "");
    auto failed = co_await download(*downloader, "20240105", "REC0001.mp3", 3000);
    CO_ASSERT(!failed.result, "");
    EXPECT_EQ(failed.result.error().display(), "wifi transfer timed out (wait_for_MCU&U&WIFI)");
    EXPECT_EQ(failed.took, 30s + 500ms);
    EXPECT_FALSE(downloader->first_download_after_switch());
    // A set-up deciding late finds the shortcut spent.
    EXPECT_FALSE(downloader->switched_request()->arm());

    auto again = co_await download(*downloader, "20240105", "REC0001.mp3", 0);
    CO_ASSERT(again.result, again.result.error().display());
    EXPECT_EQ(again.data, kFirst);
    EXPECT_EQ(again.result->expected_size, 3000u);
    EXPECT_EQ(count_commands("APP&U&WIFI"), 2u);
    // The Bluetooth LE request before, and the retry's own.
    EXPECT_EQ(count_commands("APP&U&20240105&REC0001.mp3"), 2u);
  });
  EXPECT_TRUE(logs_.contains("MCU&U&WIFI never received"));
}

// A link set up while nothing was fetching over Bluetooth LE (or used by a run that starts
// later): the recorder holds no request, so the first download must make one. Skipping it left
// the recorder acknowledging with no bytes to send and the read stalled.
TEST_F(WifiDownloaderTest, WithoutATransferTakenOverTheFirstDownloadAsksForItsFile) {
  start(two_files());
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    CO_ASSERT(link, "");
    co_await hotspot_up(*link);
    auto downloader = co_await joined_downloader(link);
    CO_ASSERT(downloader, "");
    EXPECT_FALSE(downloader->first_download_after_switch());
    const auto commands_before = emulator_->commands().size();

    auto first = co_await download(*downloader, "20240105", "REC0001.mp3", 0);
    CO_ASSERT(first.result, first.result.error().display());
    EXPECT_EQ(first.data, kFirst);
    EXPECT_EQ(first.result->expected_size, 3000u);
    auto commands = emulator_->commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + commands_before, commands.end()),
              (std::vector<std::string>{"APP&U&20240105&REC0001.mp3", "APP&U&WIFI"}));
    // Once a download has begun, a late decision to skip cannot apply.
    EXPECT_FALSE(downloader->switched_request()->arm());
    EXPECT_FALSE(downloader->first_download_after_switch());
  });
  EXPECT_FALSE(logs_.contains("first download after WiFi switch"));
}

// Unrelated notifications restart the silence limit, but never past the overall one.
TEST_F(WifiDownloaderTest, TheLengthWaitEndsAfterSilenceOrAtItsOverallLimit) {
  struct Case {
    const char* name;
    std::optional<runtime::Duration> battery_every;
    runtime::Duration took;
  };
  const Case cases[] = {
      {"silence", std::nullopt, 30s},
      {"a battery report every 20 s", 20s, 120s},
  };
  int number = 0;
  for (const auto& c : cases) {
    logs_.clear();
    start(two_files(++number));
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      CO_ASSERT(link, c.name);
      co_await request_over_ble(*link);
      auto downloader = co_await switched_downloader(link);
      CO_ASSERT(downloader, c.name);
      auto first = co_await download(*downloader, "20240105", "REC0001.mp3", 3000);
      CO_ASSERT(first.result, c.name);
      emulator_->on_command(CommandRule::when("APP&U&20240106").silent());
      std::optional<runtime::JoinHandle<void>> reports;
      if (c.battery_every) {
        reports = rt_.spawn([emulator = emulator_, every = *c.battery_every]() -> awaitable<void> {
          for (;;) {
            co_await runtime::sleep(every);
            emulator->send_text("MCU&BAT&80");
          }
        });
      }
      auto out = co_await download(*downloader, "20240106", "REC0002.mp3", 0);
      if (reports) reports->abort();
      CO_ASSERT(!out.result, c.name);
      EXPECT_EQ(out.result.error().display(), "wifi transfer timed out (wait_for_MCU&U&LEN)")
          << c.name;
      EXPECT_EQ(out.took, c.took) << c.name;
    });
    EXPECT_TRUE(logs_.contains("MCU&U&LEN never received")) << c.name;
  }
}

class WifiDownloaderRealTimeTest : public WifiRoadFixture {
 protected:
  WifiDownloaderRealTimeTest() : WifiRoadFixture(false) {}
};

TEST_F(WifiDownloaderRealTimeTest, AStalledTransferTimesOutWithoutAReconnect) {
  start(two_files());
  emulator_->cut_wifi_transfer({WifiCut::Kind::stall, 100});
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    CO_ASSERT(link, "");
    auto sent = co_await link->send_command("APP&U&20240105&REC0001.mp3");
    CO_ASSERT(sent, "");
    const TcpClientLimits limits{.idle = 300ms};
    auto downloader = co_await joined_downloader(link, limits);
    CO_ASSERT(downloader, "");
    EXPECT_TRUE(downloader->switched_request()->arm());
    CO_ASSERT(downloader, "");
    MemoryReadSink sink;
    auto out =
        co_await downloader->download_file("20240105", "REC0001.mp3", 3000, sink, std::nullopt);
    CO_ASSERT(!out, "");
    EXPECT_EQ(out.error().display(), "wifi transfer timed out (idle)");
  });
  EXPECT_EQ(emulator_->wifi_clients_accepted(), 1u);
  EXPECT_FALSE(logs_.contains("reconnecting"));
}

// Without a size the last bytes that arrived are held back as a possible end marker. A
// connection reset right after one to five bytes of the file was still carrying it: the link is
// given up at once, not after a read on the new connection has waited out its idle limit.
TEST_F(WifiDownloaderRealTimeTest, AResetRightAfterHeldBackBytesGivesTheLinkUpAtOnce) {
  int number = 0;
  for (const std::size_t bytes : {1u, 5u}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    logs_.clear();
    start(two_files(++number));
    emulator_->cut_wifi_transfer({WifiCut::Kind::reset_part_way, bytes});
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      CO_ASSERT(link, "");
      auto sent = co_await link->send_command("APP&U&20240105&REC0001.mp3");
      CO_ASSERT(sent, "");
      auto downloader = co_await joined_downloader(link, TcpClientLimits{.idle = 5s});
      CO_ASSERT(downloader, "");
      EXPECT_TRUE(downloader->switched_request()->arm());
      MemoryReadSink sink;
      const auto begun = std::chrono::steady_clock::now();
      auto out = co_await downloader->download_file("20240105", "REC0001.mp3", 0, sink, {});
      CO_ASSERT(!out, "");
      EXPECT_EQ(out.error().display(),
                "wifi connection failed: TCP connection lost part-way through the file");
      EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
      EXPECT_TRUE(sink.bytes().empty()) << "nothing of the cut file is handed over";
    });
    EXPECT_EQ(lines_with({"giving the WiFi link up"}).size(), 1u);
  }
}

}  // namespace
}  // namespace tavio::quorvelle::wifi::test
