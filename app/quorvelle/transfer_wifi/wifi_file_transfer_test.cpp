// The Wi-Fi transfer on the recorder emulator: its command channel for listings and deletes (on
// virtual time, where the 30-second waits are counted), and its loopback data socket for
// downloads (on real time), with NetworkManager's tool as a stand-in where the teardown of a
// stale link is checked.

// The plugin's headers first: they name `quorvelle::` from inside tavio::app.
#include "plugins/quorvelle/wifi/session/wifi_road_fixture_for_test.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/quorvelle/transfer/part_file.h"
#include "app/quorvelle/transfer_wifi/wifi_file_transfer.h"
#include "platform/wlan/linux/nmcli_wlan.h"
#include "testing/eventually.h"
#include "testing/fake_nmcli.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

namespace road = tavio::quorvelle::wifi::test;
using boost::asio::awaitable;
using quorvelle::DeviceFileEntry;
using quorvelle::TransferError;
using quorvelle::TransferProgress;
using road::Bytes;
using road::CommandRule;
using road::RecorderDescription;
using tavio::quorvelle::QuorvelleError;
using namespace std::chrono_literals;
using Kind = TransferError::Kind;
using Strings = std::vector<std::string>;

constexpr auto kNmHotspot = "bbbbbbbb-0000-4000-8000-000000000002";

// Each test calls start() first and then hold_link(). The manager and the transport live in the
// fixture, so the transfers, the teardowns and the checks on the slot work on the same link.
class WifiTransferFixture : public road::WifiRoadFixture {
 protected:
  explicit WifiTransferFixture(bool virtual_time) : WifiRoadFixture(virtual_time) {}

  // The link as a set-up leaves it: a downloader over the emulator in the manager's slot.
  void hold_link(tavio::quorvelle::wifi::TcpClientLimits limits = {},
                 std::shared_ptr<platform::wlan::Wlan> wlan = nullptr) {
    rt_.block_on([&]() -> awaitable<void> {
      transport_ = co_await open_transport();
      CO_ASSERT(transport_, "");
      auto downloader = co_await joined_downloader(transport_, limits, true, wlan);
      CO_ASSERT(downloader, "");
      // begin_setup() opens a new generation and its number goes to install() with the downloader.
      // install() answers with something only when it did not take the downloader, so an empty
      // result is the success here.
      auto refused = co_await manager_.install(manager_.begin_setup(), std::move(*downloader));
      CO_ASSERT(!refused, "no install");
    });
  }

  // Makes a new transfer on each call, while the link stays the manager's. A failed open is
  // recorded and gives null without ending the test, so call this only once a link is held, above
  // all where the result is dereferenced at once.
  std::shared_ptr<quorvelle::DeviceFileTransfer> open() {
    auto opened = rt_.block_on(open_wifi_transfer(manager_));
    EXPECT_TRUE(opened.has_value());
    return opened ? *opened : nullptr;
  }

  // Reads the slot under its lock, so an exchange that still holds the lock is waited for. An
  // empty slot means either that there is no link or that a running download has taken the
  // downloader.
  bool slot_filled() {
    return rt_.block_on([this]() -> awaitable<bool> {
      auto slot = co_await manager_.downloader()->lock();
      co_return slot->has_value();
    });
  }

  WifiTransferManager manager_;
  // Kept beside the downloader so that a test can send a command of its own over the same
  // Bluetooth LE link (see request_over_ble).
  std::shared_ptr<tavio::quorvelle::ble::BleTransport> transport_;
};

TEST(WifiTransferErrorTest, ConvertsTheDeviceErrorsOfListingsAndDownloads) {
  using K = QuorvelleError::Kind;
  struct Case {
    QuorvelleError error;
    Kind kind;
    std::string text;
  };
  // The first two cases drop the device's text: "gone" becomes an empty string, since NotConnected
  // carries none. The Wi-Fi kinds add their prefix to the bare text, while the last two keep the
  // whole display text, so "x" arrives as "protocol error: x".
  const Case cases[] = {
      {QuorvelleError::with_text(K::Bluetooth, "gone"), Kind::not_connected, ""},
      {QuorvelleError::connection("NOT_CONNECTED"), Kind::not_connected, ""},
      {QuorvelleError::with_text(K::WifiConnectionFailed, "TCP reconnect failed: x"),
       Kind::transport_dead, "WiFi connection lost: TCP reconnect failed: x"},
      {QuorvelleError::wifi_timeout("idle"), Kind::transport_dead, "WiFi timeout: idle"},
      {QuorvelleError::wifi_tcp_error("not connected", std::nullopt), Kind::transport_dead,
       "WiFi TCP error: not connected"},
      {QuorvelleError::sync("BLE stream ended"), Kind::protocol, "sync error: BLE stream ended"},
      {QuorvelleError::protocol("x"), Kind::protocol, "protocol error: x"},
  };
  for (const auto& c : cases) {
    const auto converted = wifi_transfer_error(c.error);
    EXPECT_EQ(converted.kind(), c.kind) << c.error.display();
    EXPECT_EQ(converted.text(), c.text) << c.error.display();
  }
  // Compares the displayed form as well, so the converted error reads the same as one built
  // directly through the transport_dead factory.
  EXPECT_EQ(wifi_transfer_error(QuorvelleError::wifi_timeout("idle")).display(),
            TransferError::transport_dead("WiFi timeout: idle").display());
}

// Listings and deletes: virtual time.
class WifiExchangeTest : public WifiTransferFixture {
 protected:
  WifiExchangeTest() : WifiTransferFixture(true) {}
};

TEST_F(WifiExchangeTest, OpensOnlyWhileTheSlotHoldsTheLinkAndFailsEverythingAfterATeardown) {
  start();
  // start() only brings up the emulator. No downloader has been installed yet, so this open meets
  // an empty slot.
  auto empty = rt_.block_on(open_wifi_transfer(manager_));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "WiFi not ready (not set up or connection lost)");

  hold_link();
  auto transfer = open();
  ASSERT_TRUE(transfer);
  EXPECT_EQ(transfer->config().stall_timeout_secs, 30u);
  EXPECT_TRUE(transfer->config().needs_ble_link);

  // The transfer opened above outlives the link on purpose. It keeps no downloader of its own and
  // looks in the manager's slot on each call, so emptying the slot is enough to make its later
  // calls fail.
  WifiLinkTeardown teardown({}, manager_);
  rt_.block_on(teardown.teardown());
  const testing::TempDir dir;
  auto [progress, unused] = runtime::mpsc::channel<TransferProgress>(4);
  // The entries of a braced list are evaluated from left to right, so the four operations run one
  // after another. The two listings are wrapped to drop their value, which gives all four outcomes
  // one type. Each closure lives until the end of its full expression, so its captures stay valid
  // while block_on runs the coroutine.
  const std::vector<std::expected<void, TransferError>> outcomes = {
      rt_.block_on([&]() -> awaitable<std::expected<void, TransferError>> {
        auto dirs = co_await transfer->list_dirs();
        if (!dirs) co_return std::unexpected(dirs.error());
        co_return std::expected<void, TransferError>{};
      }()),
      rt_.block_on([&]() -> awaitable<std::expected<void, TransferError>> {
        auto files = co_await transfer->list_files("20240105");
        if (!files) co_return std::unexpected(files.error());
        co_return std::expected<void, TransferError>{};
      }()),
      rt_.block_on(
          transfer->download_file("20240105", "REC0001.mp3", dir.path() / "a.mp3", progress, 0)),
      rt_.block_on(transfer->delete_file("20240105", "REC0001.mp3")),
  };
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().display(), "Device not connected");
  }
  EXPECT_FALSE(rt_.block_on(open_wifi_transfer(manager_)).has_value());
  EXPECT_EQ(count_commands("APP&LIST"), 0u);
  // The download gave up before it put anything at the destination.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.mp3"));
}

TEST_F(WifiExchangeTest, ListsDirectoriesOnceEachUntilTheSummary) {
  start();
  hold_link();
  // Of the six replies two names remain. " 2024-01-05" is trimmed to the name already listed and
  // dropped, the empty name is skipped, and MCU&BAT is passed over. MCU&DIRS_SUM ends the listing
  // whatever its number: it says 9 here and the two names are still accepted.
  emulator_->on_command(CommandRule::when("APP&LIST_DIRS")
                            .reply({"MCU&DIRS&2024-01-05", "MCU&DIRS& 2024-01-05", "MCU&DIRS&",
                                    "MCU&BAT&80", "MCU&DIRS&20240106", "MCU&DIRS_SUM&9"}));
  auto dirs = rt_.block_on(open()->list_dirs());
  ASSERT_TRUE(dirs.has_value()) << dirs.error().display();
  EXPECT_EQ(*dirs, (Strings{"2024-01-05", "20240106"}));
  EXPECT_TRUE(slot_filled());
}

TEST_F(WifiExchangeTest, ListsFilesUntilTheAnnouncedCountWhereverTheCountComes) {
  start();
  hold_link();
  struct Case {
    const char* name;
    Strings replies;
    std::vector<DeviceFileEntry> want;
  };
  // A listing is complete when the number of file lines equals the announced count, in whichever
  // order they come. With "count first", 002 is announced, MCU&BAT is not counted, and the second
  // file line ends it. With "count last", two entries are already gathered when 002 arrives, so it
  // ends at once. A file line with neither folder nor size, like "MCU&F&REC0002.mp3", gives the
  // size 0.
  const std::vector<Case> cases = {
      {"count of zero", {"MCU&LIST&000"}, {}},
      {"count first",
       {"MCU&LIST&002", "MCU&F&20240105&REC0001.mp3&300", "MCU&BAT&80", "MCU&F&REC0002.mp3"},
       {{"REC0001.mp3", 300}, {"REC0002.mp3", 0}}},
      {"count last",
       {"MCU&F&20240105&REC0001.mp3&300", "MCU&F&20240105&REC0002.mp3&7", "MCU&LIST&002"},
       {{"REC0001.mp3", 300}, {"REC0002.mp3", 7}}},
  };
  auto transfer = open();
  for (const auto& c : cases) {
    // Sets a rule for the same command again on each round. The expectations hold only because the
    // newest rule is the one that answers.
    emulator_->on_command(CommandRule::when("APP&LIST&").reply(c.replies));
    const auto began = runtime::now();
    auto files = rt_.block_on(transfer->list_files("20240105"));
    ASSERT_TRUE(files.has_value()) << c.name << ": " << files.error().display();
    EXPECT_EQ(*files, c.want) << c.name;
    // Finished on the last entry, not by a time-out.
    EXPECT_LT(rt_.now() - began, 1s) << c.name;
  }
  // The folder name goes into the command as it was given, after the last ampersand.
  EXPECT_EQ(emulator_->commands().back(), "APP&LIST&20240105");

  // A text of the app's own side is no file line.
  emulator_->on_command(
      CommandRule::when("APP&LIST&").reply({"MCU&LIST&002", "APP&LIST&20240105"}));
  // The count of 2 is accepted, then the APP& text ends the listing with an error at once. It is
  // not passed over as MCU&BAT is, and no time-out is waited for. The downloader is still in its
  // slot afterwards, so a bad line does not cost the link.
  auto refused = rt_.block_on(transfer->list_files("20240105"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::protocol);
  EXPECT_EQ(refused.error().text(), "protocol error: file list parse: InvalidLine");
  EXPECT_TRUE(slot_filled());
}

TEST_F(WifiExchangeTest, EveryPacketRestartsTheThirtySecondWait) {
  start();
  hold_link();
  // The rule sends nothing back, so the packets fed by hand below are the only ones the listing
  // sees.
  emulator_->on_command(CommandRule::when("APP&LIST&").silent());
  auto transfer = open();
  // Packets 20 s apart, one of them ignored: 60 s in all, never 30 s without one.
  auto feed = [this](Strings texts) -> awaitable<void> {
    // The texts are taken by value and so live in the coroutine's frame across the sleeps. The
    // closure itself must outlive the coroutine too, because `this` is read from it after each
    // suspension; that is why feed is a named local.
    for (const auto& text : texts) {
      co_await runtime::sleep(20s);
      emulator_->send_text(text);
    }
  };
  auto listed = rt_.block_on([&]() -> awaitable<
                                       std::expected<std::vector<DeviceFileEntry>, TransferError>> {
    // The feeder is spawned before the listing is awaited, so both run side by side. Its packets
    // come at 20, 40 and 60 s. A wait counted from the start, or one that ignored MCU&BAT, would
    // end at 30 s, before the count arrived.
    auto feeder = rt_.spawn(feed({"MCU&BAT&80", "MCU&LIST&001", "MCU&F&20240105&REC0001.mp3&3"}));
    co_return co_await transfer->list_files("20240105");
  }());
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_EQ(listed->size(), 1u);

  // One of the two announced lines: the listing ends 30 s after that line.
  runtime::TimePoint last_line;
  auto short_listing =
      rt_.block_on([&]() -> awaitable<std::expected<std::vector<DeviceFileEntry>, TransferError>> {
        auto feeder = rt_.spawn([&]() -> awaitable<void> {
          Strings texts{"MCU&LIST&002", "MCU&F&20240105&REC0001.mp3&3"};
          co_await feed(std::move(texts));
          // Taken right after the second and last text was sent, at about 40 s, as the starting
          // point for measuring the wait.
          last_line = runtime::now();
        });
        co_return co_await transfer->list_files("20240105");
      }());
  ASSERT_FALSE(short_listing.has_value());
  EXPECT_EQ(short_listing.error().display(), "Protocol error: sync error: file_list_timeout");
  // The last line at about 40 s restarts the wait, so the listing should fail at about 70 s. The
  // lower bound shows that the line did restart it, the upper one that nothing was added. The
  // entry already received is not returned; the caller gets the error alone.
  EXPECT_GE(rt_.now() - last_line, 30s);
  EXPECT_LT(rt_.now() - last_line, 31s);

  // The directory listing ends in the same way when nothing comes, but names its own time-out, so
  // the two can be told apart in the error text.
  emulator_->on_command(CommandRule::when("APP&LIST_DIRS").silent());
  auto dirs = rt_.block_on(transfer->list_dirs());
  ASSERT_FALSE(dirs.has_value());
  EXPECT_EQ(dirs.error().display(), "Protocol error: sync error: dir_list_timeout");
}

TEST_F(WifiExchangeTest, DeletesOnTheRecordersAcknowledgementOnly) {
  start();
  hold_link();
  auto transfer = open();
  struct Case {
    const char* name;
    std::optional<CommandRule> rule;
    std::optional<std::string> error;  // the DeleteFailed text; none: success
  };
  // The length is given because the text holds a NUL: "MCU&D" is five characters and the NUL is
  // the sixth. Without it the string would stop before the NUL and the case would test a plain
  // "MCU&D".
  const std::string with_nul("MCU&D\0", 6);
  // Only whole texts count as an answer. "MCU&DONE" begins like the acknowledgement and
  // "MCU&D&ERRX" like the refusal, yet both are passed over: in the first case the real
  // acknowledgement still follows, while in the lookalike case the wait runs out. "MCU&OFF" also
  // counts as success.
  const std::vector<Case> cases = {
      {"acknowledged with a NUL", CommandRule::when("APP&D&").reply({"MCU&DONE", with_nul}),
       std::nullopt},
      {"off", CommandRule::when("APP&D&").reply({"MCU&OFF"}), std::nullopt},
      {"refused", CommandRule::when("APP&D&").reply({"MCU&D&ERR"}),
       "sync error: device refused to delete 2024-01-05/REC001.mp3"},
      {"only lookalikes", CommandRule::when("APP&D&").reply({"MCU&DONE", "MCU&D&ERRX"}),
       "sync error: delete_file_timeout"},
      {"write fails",
       CommandRule::when("APP&D&").failing(
           platform::ble::PlatformError{platform::ble::codes::kDeviceUnreachable, "gone"}),
       // The link's own failure of the write, which a listing reports as NotConnected.
       "connection error: "},
  };
  for (const auto& c : cases) {
    // The rule is dereferenced without a check, so each case has to set one.
    emulator_->on_command(*c.rule);
    auto deleted = rt_.block_on(transfer->delete_file("2024-01-05", "REC001.mp3"));
    if (!c.error) {
      EXPECT_TRUE(deleted.has_value()) << c.name << ": " << deleted.error().display();
      continue;
    }
    ASSERT_FALSE(deleted.has_value()) << c.name;
    EXPECT_EQ(deleted.error().kind(), Kind::delete_failed) << c.name;
    // Compares only the beginning, because the text of the failed write goes on after "connection
    // error: " with details that are not pinned here.
    EXPECT_TRUE(deleted.error().text().starts_with(*c.error))
        << c.name << ": " << deleted.error().text();
  }
  // One command for each of the five cases: a refusal, a time-out or a failed write is not tried
  // again.
  EXPECT_EQ(count_commands("APP&D&2024-01-05&REC001.mp3"), cases.size());
  EXPECT_TRUE(slot_filled());

  // A listing over the same failing write is a lost link instead.
  emulator_->on_command(
      CommandRule::when("APP&LIST_DIRS")
          .failing(platform::ble::PlatformError{platform::ble::codes::kDeviceUnreachable, "gone"}));
  auto dirs = rt_.block_on(transfer->list_dirs());
  ASSERT_FALSE(dirs.has_value());
  EXPECT_EQ(dirs.error().kind(), Kind::not_connected);
}

// Downloads: real time, the emulator's data socket on loopback.
class WifiDownloadTest : public WifiTransferFixture {
 protected:
  WifiDownloadTest() : WifiTransferFixture(false) {}

  // A Bluetooth LE transfer of the file under way when the held link came up, as a bulk
  // download's would be: the set-up told the link's first download to skip its request.
  void request_over_ble(const std::string& dir, const std::string& name) {
    rt_.block_on([&]() -> awaitable<void> {
      auto sent = co_await transport_->send_command("APP&U&" + dir + "&" + name);
      CO_ASSERT(sent, "");
      co_await runtime::sleep(300ms);
      auto slot = co_await manager_.downloader()->lock();
      // The skip is armed on the downloader itself, so it must still be in the slot. Call this
      // after hold_link() and before the download starts, since a running download has taken it
      // out.
      CO_ASSERT(slot->has_value(), "no link held");
      EXPECT_TRUE((*slot)->switched_request()->arm());
    });
  }

  // A file that cannot be opened reads as empty, so comparing it with content that is not empty
  // fails, as it should.
  static Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // nmcli on a computer that was on its home network before it joined the hotspot.
  static std::string on_home_network() {
    // The script matches on all arguments joined into one string, and the first matching arm wins.
    // The active connection is answered as uuid, type and device, the ssid query with "Home".
    // Other calls match no arm and print nothing from here.
    return std::string("case \"$*\" in\n") + "  *--active*) echo '" + road::kHomeUuid +
           ":802-11-wireless:wlan0';;\n  *802-11-wireless.ssid*) echo 'Home';;\nesac";
  }
  static bool home_restored(const testing::FakeNmcli& nmcli) {
    for (const auto& run : nmcli.runs()) {
      // The whole argument list must match, in this order. Only the runs recorded so far are seen,
      // so a restore that goes on in the background has to be polled for.
      if (run.args == Strings{"--terse", "connection", "up", "uuid", road::kHomeUuid}) return true;
    }
    return false;
  }

  testing::TempDir dir_;
};

TEST_F(WifiDownloadTest, DownloadsIntoThePartFileForwardsProgressAndGivesTheLinkBack) {
  const Bytes first = road::pattern(300'000, 5);
  const Bytes second = road::pattern(70'000, 11);
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", first});
  description.files.push_back({"20240106", "REC0002.mp3", second});
  start(description);
  hold_link();
  request_over_ble("20240105", "REC0001.mp3");
  auto transfer = open();

  const auto destination = dir_.path() / "not" / "there" / "REC0001.mp3";
  // Nothing reads the receiver until the download has ended, so the updates pile up in the channel
  // meanwhile; its 256 places leave room for them.
  auto [progress_tx, progress_rx] = runtime::mpsc::channel<TransferProgress>(256);
  auto done = rt_.block_on(
      transfer->download_file("20240105", "REC0001.mp3", destination, progress_tx, first.size()));
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(read_file(destination), first);
  EXPECT_FALSE(std::filesystem::exists(quorvelle::part_path_for(destination)));
  std::vector<TransferProgress> updates;
  while (auto update = progress_rx.try_recv()) updates.push_back(*update);
  ASSERT_FALSE(updates.empty());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    // The total in each update is the file's full length, and the transferred count may stand
    // still between two updates but never goes back.
    EXPECT_EQ(updates[i].bytes_total, first.size());
    if (i > 0) {
      EXPECT_GE(updates[i].bytes_transferred, updates[i - 1].bytes_transferred);
    }
  }
  // Checked without polling: after a normal end the downloader is back before download_file
  // answers.
  EXPECT_TRUE(slot_filled());

  // The next file asks for its length itself; a second transfer shares the same link.
  auto [tx2, rx2] = runtime::mpsc::channel<TransferProgress>(4);
  // The expected size is 0 here, yet the whole file arrives. The armed skip was used up by the
  // first download, so this one sends its own request, exactly one as counted below.
  auto again = rt_.block_on(
      open()->download_file("20240106", "REC0002.mp3", dir_.path() / "REC0002.mp3", tx2, 0));
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(read_file(dir_.path() / "REC0002.mp3"), second);
  EXPECT_EQ(count_commands("APP&U&20240106&REC0002.mp3"), 1u);
  EXPECT_TRUE(slot_filled());
}

TEST_F(WifiDownloadTest, AFailedDownloadLeavesTheLinkInTheSlotAndNoFile) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", road::pattern(50'000, 5)});
  start(description);
  tavio::quorvelle::wifi::TcpClientLimits limits;
  // This test runs on real time, so the idle limit is what ends the stalled download, and a short
  // one keeps the test quick.
  limits.idle = 300ms;
  hold_link(limits);
  request_over_ble("20240105", "REC0001.mp3");
  // The data stops after 1000 of the 50,000 bytes while the connection stays open, so only the
  // idle limit can notice it.
  emulator_->cut_wifi_transfer({testing::recorder::WifiCut::Kind::stall, 1000});
  auto [tx, rx] = runtime::mpsc::channel<TransferProgress>(4);
  const auto destination = dir_.path() / "REC0001.mp3";
  auto failed =
      rt_.block_on(open()->download_file("20240105", "REC0001.mp3", destination, tx, 50'000));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::transport_dead);
  EXPECT_EQ(failed.error().text(), "WiFi timeout: idle");
  // The error calls the transport dead, but the downloader goes back all the same. Taking the link
  // down is left to the caller, who finds it in the slot.
  EXPECT_TRUE(slot_filled());
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_FALSE(std::filesystem::exists(quorvelle::part_path_for(destination)));
}

// The recorder closed the stream part-way: nothing of the file is kept, the link counts as dead
// (the caller falls back to another transport), and the downloader is back in its slot for the
// caller's teardown.
TEST_F(WifiDownloadTest, AFileCutShortIsALostLinkAndLeavesNothing) {
  const Bytes file = road::pattern(50'000, 5);
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", file});
  start(description);
  // The default limits will do: the recorder's close ends this download by itself, where a stall
  // would need the time-out.
  hold_link();
  request_over_ble("20240105", "REC0001.mp3");
  emulator_->cut_wifi_transfer({testing::recorder::WifiCut::Kind::close, 1000});
  auto [tx, rx] = runtime::mpsc::channel<TransferProgress>(64);
  const auto destination = dir_.path() / "REC0001.mp3";
  auto done =
      rt_.block_on(open()->download_file("20240105", "REC0001.mp3", destination, tx, 50'000));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), Kind::transport_dead);
  EXPECT_EQ(done.error().display(),
            "Transport dead (connection permanently lost): WiFi connection lost: TCP connection "
            "lost part-way through the file");
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_FALSE(std::filesystem::exists(quorvelle::part_path_for(destination)));
  EXPECT_TRUE(slot_filled());
}

// The part file cannot be made (a file stands where its folder would be): nothing is asked of
// the recorder and the link goes back.
TEST_F(WifiDownloadTest, APartFileThatCannotBeMadeFailsBeforeTheRequest) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", road::pattern(5'000, 5)});
  start(description);
  // request_over_ble is left out on purpose. It sends an APP&U& command itself, which would spoil
  // the count of zero below.
  hold_link();
  std::ofstream(dir_.path() / "blocked") << "a file, not a folder";
  auto [tx, rx] = runtime::mpsc::channel<TransferProgress>(4);
  const auto destination = dir_.path() / "blocked" / "REC0001.mp3";
  auto failed =
      rt_.block_on(open()->download_file("20240105", "REC0001.mp3", destination, tx, 5'000));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::io);
  EXPECT_EQ(count_commands("APP&U&"), 0u);
  EXPECT_TRUE(slot_filled());
}

// A download held up on the data socket, to be cancelled or overtaken by a teardown.
class WifiHeldDownloadTest : public WifiDownloadTest {
 protected:
  // The order matters: the stall must be set before the download starts, and the request must be
  // sent while the downloader is still in the slot. The download is spawned and not awaited, so a
  // test can act while it hangs.
  void SetUp() override {
    RecorderDescription description;
    description.files.push_back({"20240105", "REC0001.mp3", road::pattern(50'000, 5)});
    start(description);
    wlan_ = std::make_shared<platform::wlan::NmcliWlan>(platform::wlan::NmcliOptions{
        .search_path = nmcli_.bin_dir().string(), .secrets_parent = nmcli_.secrets_dir()});
    tavio::quorvelle::wifi::TcpClientLimits limits;
    // Read here and not fixed, so that a derived fixture can change idle_ in its constructor,
    // which GoogleTest runs before SetUp().
    limits.idle = idle_;
    hold_link(limits, wlan_);
    request_over_ble("20240105", "REC0001.mp3");
    emulator_->cut_wifi_transfer({testing::recorder::WifiCut::Kind::stall, 1000});
    transfer_ = open();
    auto [tx, rx] = runtime::mpsc::channel<TransferProgress>(4);
    // Moved into the fixture so that the caller's receiver outlives SetUp(). With the receiver
    // gone, the progress relay would end early.
    progress_rx_.emplace(std::move(rx));
    download_ = rt_.spawn(transfer_->download_file("20240105", "REC0001.mp3",
                                                   dir_.path() / "REC0001.mp3", tx, 50'000));
    // The download has the downloader once the slot is empty.
    ASSERT_TRUE(
        testing::eventually([&] { return !manager_.holds_downloader_now() && !slot_filled(); }));
  }

  // While the download has the downloader this teardown finds an empty slot, so it has no link to
  // take down. It does mark that link as stale, and the download cleans up when it ends or is
  // cancelled.
  void teardown_now() {
    WifiLinkTeardown teardown({}, manager_);
    rt_.block_on(teardown.teardown());
  }

  // Long enough for the download to stay held until a test cancels it.
  runtime::Duration idle_ = 60s;
  testing::FakeNmcli nmcli_{on_home_network()};
  std::shared_ptr<platform::wlan::NmcliWlan> wlan_;
  std::shared_ptr<quorvelle::DeviceFileTransfer> transfer_;
  std::optional<runtime::mpsc::Receiver<TransferProgress>> progress_rx_;
  std::optional<runtime::JoinHandle<std::expected<void, TransferError>>> download_;
};

TEST_F(WifiHeldDownloadTest, CancelledWhileTheLinkIsUpTheDownloaderGoesBack) {
  // Meanwhile the link is not there for anyone else.
  auto busy = rt_.block_on(open_wifi_transfer(manager_));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind(), quorvelle::BulkSyncError::Kind::wifi_not_ready);
  // The bytes that came before the stall are already in the part file.
  const auto destination = dir_.path() / "REC0001.mp3";
  const auto part = quorvelle::part_path_for(destination);
  EXPECT_TRUE(testing::eventually([&] {
    // The part file may not exist yet. With an error code, file_size then returns the largest
    // value and does not throw, so the poll simply goes on until 1000 bytes are there.
    std::error_code ignored;
    return std::filesystem::file_size(part, ignored) == 1000;
  }));

  // abort() only asks for the end; join() waits for it, so the files can be checked right after.
  // The put-back may finish later, which is why the slot is polled.
  download_->abort();
  (void)rt_.block_on(download_->join());
  // Cancelled mid-file: neither the part file nor a destination is left.
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_TRUE(testing::eventually([&] { return slot_filled(); }));
  EXPECT_TRUE(logs_.contains(
      "[WifiFileTransfer] download future cancelled \u2014 putting downloader back via Drop"));
  // The link was still current, so cancelling must not undo it: the home network stays down and
  // the recorder gets no APP&WIFIC.
  EXPECT_FALSE(home_restored(nmcli_));
  EXPECT_EQ(count_commands("APP&WIFIC"), 0u);
}

TEST_F(WifiHeldDownloadTest, CancelledAfterATeardownTheStaleLinkIsTornDown) {
  teardown_now();  // finds the slot empty
  EXPECT_EQ(count_commands("APP&WIFIC"), 0u);
  download_->abort();
  (void)rt_.block_on(download_->join());
  EXPECT_TRUE(logs_.contains(
      "[WifiFileTransfer] download cancelled after teardown \u2014 dropping stale downloader"));
  // A cancelled download can no longer await the teardown, so it runs on afterwards and is polled
  // for. The checks that follow rely on it having got this far.
  EXPECT_TRUE(testing::eventually([&] { return home_restored(nmcli_); }));
  EXPECT_EQ(count_commands("APP&WIFIC"), 1u);
  // A stale downloader must not be put back, or a later open would hand out a link that has been
  // torn down.
  EXPECT_FALSE(slot_filled());
  EXPECT_FALSE(manager_.active()->load());
}

class WifiReturningDownloadTest : public WifiHeldDownloadTest {
 protected:
  // Short enough for the download to end by itself. The test has to act within this second, while
  // the downloader is still out of the slot.
  WifiReturningDownloadTest() { idle_ = 1s; }
};

TEST_F(WifiReturningDownloadTest, ADownloaderComingBackAfterATeardownIsTornDown) {
  teardown_now();
  auto outcome = rt_.block_on(download_->join());
  // There are two layers: the outer value says the task ran to its end without being aborted, the
  // inner one is the download's own result. The teardown does not replace the time-out error.
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().text(), "WiFi timeout: idle");
  // Awaited by the download itself: restored before it answered.
  EXPECT_TRUE(home_restored(nmcli_));
  EXPECT_EQ(count_commands("APP&WIFIC"), 1u);
  EXPECT_FALSE(slot_filled());
}

TEST_F(WifiReturningDownloadTest, ADownloaderComingBackAfterANewerSetUpLeavesItsLink) {
  // A newer set-up began (its link is not in yet): the old downloader only lets go.
  const auto newer = manager_.begin_setup();
  auto outcome = rt_.block_on(download_->join());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  // The old downloader is not put into the slot, where it would pass for the link of the newer
  // set-up.
  EXPECT_FALSE(slot_filled());
  // Restoring the home network now would pull the computer off the hotspot under the newer set-up,
  // so the old download leaves both the network and the recorder alone.
  EXPECT_FALSE(home_restored(nmcli_));
  EXPECT_EQ(count_commands("APP&WIFIC"), 0u);
  // The generation is still the newer set-up's number, so its own install() can go ahead.
  EXPECT_EQ(manager_.generation()->load(), newer);
}

}  // namespace
}  // namespace tavio::app
