// The plugin's headers first (see ble_file_transfer.cpp).
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include <fstream>

#include "app/quorvelle/transfer/part_file.h"
#include "app/quorvelle/transfer_ble/ble_file_transfer.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tavio::quorvelle::QuorvelleError;
using testing::recorder::Bytes;
using testing::recorder::CommandRule;
using testing::recorder::RecorderDescription;

// Repeatable content built from seed and position. 11 is odd, so `i * 11` alone would repeat after
// 256 bytes; `i / 253` adds a slow drift that breaks the repeat. With seed 1, byte 0 is 1 and byte
// 256 is 1 + 2816 + 1, which wraps to 2, so blocks that arrive shifted or swapped don't compare
// equal by chance.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 11 + i / 253);
  return bytes;
}

// A file that can't be opened reads as empty, so a missing download shows up as a failed
// comparison, not as an exception. Binary mode keeps Windows from translating line ends.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Compares display texts, which pins both the chosen kind and the device text carried along in one
// string.
TEST(ConvertDeviceErrorTest, MapsLinkLossTimeoutsAndEverythingElse) {
  struct Case {
    QuorvelleError device;
    std::string display;
  };
  // The pairs matter: a Bluetooth error gives the same text with and without its own detail, and
  // of the two chunked timeout codes just the session listing one becomes a timeout. The chunk
  // code stays a protocol error although its name ends the same way.
  const Case cases[] = {
      {QuorvelleError::plain(QuorvelleError::Kind::Bluetooth), "Device not connected"},
      {QuorvelleError::with_text(QuorvelleError::Kind::Bluetooth, "adapter gone"),
       "Device not connected"},
      {QuorvelleError::connection("NOT_CONNECTED"), "Device not connected"},
      {QuorvelleError::chunked_transport("CHUNKED_LIST_SESSIONS_TIMEOUT"),
       "Chunked list sessions timed out"},
      {QuorvelleError::chunked_transport("CHUNKED_LIST_CHUNK_TIMEOUT"),
       "Protocol error: " +
           QuorvelleError::chunked_transport("CHUNKED_LIST_CHUNK_TIMEOUT").display()},
      {QuorvelleError::sync("dir_list_timeout"), "Protocol error: sync error: dir_list_timeout"},
      {QuorvelleError::protocol("file list parse error: InvalidLine"),
       "Protocol error: protocol error: file list parse error: InvalidLine"},
  };
  for (const auto& c : cases) {
    // Streaming the device error names the row that failed.
    EXPECT_EQ(convert_device_error(c.device).display(), c.display) << c.device.display();
  }
}

// Runs BleFileTransfer against the simulated recorder. A test describes the recorder's files and
// sessions, calls start_with, and then drives transfer_ through run or download while emulator_
// shows or scripts the recorder's side.
class BleTransferTest : public tavio::quorvelle::ble::SimLinkFixture {
 protected:
  // Has to come before any use of transfer_, which is null until the link is connected and wrapped
  // in a SyncManager here.
  void start_with(RecorderDescription description) {
    start(std::move(description));
    auto link = rt_.block_on(
        [this]() -> boost::asio::awaitable<std::shared_ptr<tavio::quorvelle::SyncManager>> {
          auto connected = co_await connect();
          if (!connected) {
            // ADD_FAILURE plus co_return stands in for ASSERT here: the ASSERT macros expand to a
            // plain `return`, which a coroutine may not contain. The null result is then caught by
            // ASSERT_NE outside.
            ADD_FAILURE() << connected.error().display();
            co_return nullptr;
          }
          auto transport = std::make_shared<tavio::quorvelle::ble::BleTransport>(
              tavio::quorvelle::ble::BleTransport::winrt(connected->transport));
          auto manager = tavio::quorvelle::SyncManager::create(transport);
          if (!manager) {
            ADD_FAILURE() << manager.error().display();
            co_return nullptr;
          }
          co_return *manager;
        });
    ASSERT_NE(link, nullptr);
    transfer_ = std::make_shared<BleFileTransfer>(rt_, link);
  }

  // Blocks the test thread until the operation has finished and hands its result back by value, so
  // test bodies can stay ordinary functions.
  template <typename T>
  T run(boost::asio::awaitable<T> operation) {
    return rt_.block_on(std::move(operation));
  }

  // What one download left behind: its result, the progress reports in order of arrival, and
  // whether the progress sender had been released by the time the queue was drained.
  struct Download {
    std::expected<void, TransferError> result;
    std::vector<TransferProgress> progress;
    bool closed = false;
  };
  // Reports are read after the download has ended, so the channel must hold them all meanwhile; a
  // full one would make the relay wait for room. 1024 is ample: the largest file here, 20,000
  // bytes, yields at most 5 reports. The expected size is passed as 0.
  Download download(const std::string& dir, const std::string& name, const fs::path& destination) {
    auto [sender, receiver] = runtime::mpsc::channel<TransferProgress>(1024);
    Download out{run(transfer_->download_file(dir, name, destination, std::move(sender), 0)), {}};
    // The relay lets the caller's sender go once it has ended.
    rt_.block_on(runtime::sleep(10ms));
    // Drains without waiting. The first error ends the loop: `closed` means the sender is gone,
    // while a queue that is merely empty leaves `closed` false and so exposes a sender that is
    // still held.
    for (;;) {
      auto update = receiver.try_recv();
      if (!update) {
        out.closed = update.error().kind() == runtime::ChannelError::Kind::closed;
        break;
      }
      out.progress.push_back(*update);
    }
    return out;
  }

  // Counts any entry, so a part file left in the folder fails the check just as a finished file
  // would.
  bool output_empty() const { return fs::is_empty(output_.path()); }

  testing::TempDir output_;
  std::shared_ptr<BleFileTransfer> transfer_;
};

// The sizes sit around the progress step of 4096: 20,000 bytes span several steps, 4095 stop one
// byte short of the first, and 1 byte is the smallest non-empty file. The three downloads share
// one link, one after the other.
TEST_F(BleTransferTest, EveryRecordingArrivesByteExactWithThrottledProgress) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", pattern(20'000, 1)});
  description.files.push_back({"20240105", "REC0002.mp3", pattern(4095, 2)});
  description.files.push_back({"20240106", "REC0003.mp3", pattern(1, 3)});
  start_with(description);
  for (const auto& file : description.files) {
    // The folder doesn't exist before the first download, so the transfer has to create the
    // missing parents itself.
    const auto destination = output_ / "new/folder" / file.name;
    auto fetched = download(file.directory, file.name, destination);
    ASSERT_TRUE(fetched.result.has_value()) << fetched.result.error().display();
    EXPECT_EQ(read_bytes(destination), file.stored);
    EXPECT_FALSE(fs::exists(part_path_for(destination)));
    EXPECT_TRUE(fetched.closed);
    // An upper bound on the number of reports: 20,000 / 4096 + 1 = 5 for the first file and 1 for
    // the others.
    EXPECT_LE(fetched.progress.size(), file.stored.size() / 4096 + 1) << file.name;
    // A report is demanded just for files of at least 12,288 bytes, here the 20,000-byte one,
    // since a small file may end without any.
    if (file.stored.size() >= 3 * 4096) {
      EXPECT_FALSE(fetched.progress.empty()) << file.name;
    }
    // Starting from 0 makes the first report obey the step too: it must be at 4096 or more. A file
    // of 4095 bytes or 1 byte can't reach that, so any report for those two fails here.
    std::uint64_t last = 0;
    for (const auto& update : fetched.progress) {
      EXPECT_GE(update.bytes_transferred, last + 4096) << file.name;
      last = update.bytes_transferred;
    }
  }
  // Reading the configuration needs no link, so a null one will do.
  EXPECT_EQ(BleFileTransfer(rt_, nullptr).config().stall_timeout_secs, 60u);
  EXPECT_TRUE(transfer_->config().needs_ble_link);
}

// Two ways to fail, one after the command has gone out and one before. Both must leave the output
// folder empty, which the last line checks for the whole test.
TEST_F(BleTransferTest, AFailedReceiveOrAnUnsafeNameWritesNothing) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", pattern(10'000, 1)});
  start_with(description);
  emulator_->short_delivery(100);
  auto short_one = download("20240105", "REC0001.mp3", output_ / "REC0001.mp3");
  ASSERT_FALSE(short_one.result.has_value());
  EXPECT_EQ(short_one.result.error().kind(), TransferError::Kind::protocol);
  // The progress sender is given up on failure as well; a caller waiting on its receiver would
  // otherwise never see the end.
  EXPECT_TRUE(short_one.closed);

  // Taken after the failed receive, so that the comparison below covers the refused names alone.
  const auto commands_before = emulator_->commands().size();
  // A climb to the parent folder, the `&` that separates the fields of the recorder's commands, a
  // reserved Windows device name, and an empty name.
  for (std::string bad : {"../x", "a&b", "CON", ""}) {
    // The destination is a valid path, so the refusal can come from the recorder-side name alone.
    auto refused = download("20240105", bad, output_ / "x.mp3");
    ASSERT_FALSE(refused.result.has_value()) << bad;
    EXPECT_EQ(refused.result.error().display(), "IO error: invalid path component: " + bad);
    // Here the bad name takes the directory's place: list_files applies the same rule to its one
    // argument.
    auto listed = run(transfer_->list_files(bad));
    ASSERT_FALSE(listed.has_value()) << bad;
    EXPECT_EQ(listed.error().display(), "IO error: invalid path component: " + bad);
    auto deleted = run(transfer_->delete_file("20240105", bad));
    EXPECT_FALSE(deleted.has_value()) << bad;
  }
  // An unchanged count shows that the names were refused before anything was written to the link.
  EXPECT_EQ(emulator_->commands().size(), commands_before);
  EXPECT_TRUE(output_empty());
}

TEST_F(BleTransferTest, DeletesAreConfirmedOrRefusedByTheRecorder) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", pattern(10, 1)});
  description.files.push_back({"20240105", "REC0002.mp3", pattern(10, 2)});
  start_with(description);
  EXPECT_TRUE(run(transfer_->delete_file("20240105", "REC0001.mp3")).has_value());
  // The delete command begins with `APP&D&`, so a different last command shows that a confirmed
  // delete is followed by one more write.
  EXPECT_EQ(emulator_->commands().back(), "APP&UPDATA");

  // From here on the recorder answers deletes with an error line. The expected text has three
  // layers: the transfer's "Delete failed", the device error's "sync error", and the raw reply in
  // brackets.
  emulator_->on_command(CommandRule::when("APP&D&").reply({"MCU&D&ERR"}));
  auto refused = run(transfer_->delete_file("20240105", "REC0002.mp3"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Delete failed: sync error: device reported delete error (MCU&D&ERR)");
}

// Sessions are looked up by a dashed date, 2024-01-05, while their ids carry the same day without
// dashes, 20240105.
TEST_F(BleTransferTest, ChunkedListingsAndTheInterfaceDefaults) {
  RecorderDescription description;
  description.sessions.push_back(
      {"2024-01-05",
       "20240105_093000",
       {{"000000.mp3", pattern(32, 1)}, {"000001.mp3", pattern(16, 2)}}});
  description.sessions.push_back(
      {"2024-01-05", "20240105_110000", {{"000000.mp3", pattern(8, 3)}}});
  start_with(description);
  auto sessions = run(transfer_->list_sessions("2024-01-05"));
  // Two levels have to hold: the call succeeded, and the optional inside is filled. `**sessions`
  // below then unwraps both.
  ASSERT_TRUE(sessions.has_value() && sessions->has_value()) << sessions.error().display();
  EXPECT_EQ(**sessions, (std::vector<std::string>{"20240105_093000", "20240105_110000"}));
  auto chunks = run(transfer_->list_chunks("2024-01-05", "20240105_093000"));
  ASSERT_TRUE(chunks.has_value()) << chunks.error().display();
  // Stops the test before the indexing below if the count is off. The 16 expected for the second
  // chunk is the length of its pattern above.
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ((*chunks)[0].file, "000000.mp3");
  EXPECT_EQ((*chunks)[1].size, 16u);

  // BleFileTransfer doesn't override read_chunk or delete_session, so these calls reach the
  // interface's defaults. They must refuse without sending a command, hence the count before and
  // after.
  const auto commands_before = emulator_->commands().size();
  auto read = run(transfer_->read_chunk("2024-01-05", "20240105_093000", "000000.mp3"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "Chunked operations unsupported");
  auto removed = run(transfer_->delete_session("2024-01-05", "20240105_093000"));
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().display(), "Chunked operations unsupported");
  EXPECT_EQ(emulator_->commands().size(), commands_before);

  // With no answer at all the listing runs into its own time limit, which has to arrive as the
  // dedicated timeout kind and not as a protocol error.
  emulator_->on_command(CommandRule::when("APP&LIST_SESS").silent());
  auto silent = run(transfer_->list_sessions("2024-01-05"));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().kind(), TransferError::Kind::chunked_list_timeout);
}

TEST_F(BleTransferTest, ListingsComeWholeOrFail) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", pattern(300, 1)});
  description.files.push_back({"20240105", "REC0002.mp3", pattern(200, 2)});
  description.files.push_back({"20240106", "REC0003.mp3", pattern(100, 3)});
  start_with(description);
  auto dirs = run(transfer_->list_dirs());
  ASSERT_TRUE(dirs.has_value()) << dirs.error().display();
  // Three files in two folders: a directory is named once however many files it holds.
  EXPECT_EQ(*dirs, (std::vector<std::string>{"20240105", "20240106"}));
  auto files = run(transfer_->list_files("20240105"));
  ASSERT_TRUE(files.has_value()) << files.error().display();
  // The Bluetooth LE listing's sizes are not passed on: the receive learns the real one.
  EXPECT_EQ(*files, (std::vector<DeviceFileEntry>{{"REC0001.mp3", 0}, {"REC0002.mp3", 0}}));

  // The recorder announces 3 directories but names 1. The mismatch must fail the call; handing
  // back the single name would hide the loss.
  emulator_->on_command(
      CommandRule::when("APP&LIST_DIRS").reply({"MCU&DIRS&A", "MCU&DIRS_SUM&3"}).only(1));
  auto short_list = run(transfer_->list_dirs());
  ASSERT_FALSE(short_list.has_value());
  EXPECT_EQ(short_list.error().display(),
            "Protocol error: sync error: dir list incomplete: expected 3, got 1");

  // A directory listing that times out stays a protocol error with the device's text, unlike the
  // chunked session listing, which has a kind of its own.
  emulator_->on_command(CommandRule::when("APP&LIST_DIRS").silent().only(1));
  auto silent = run(transfer_->list_dirs());
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().display(), "Protocol error: sync error: dir_list_timeout");

  // The stream ends before the end line or the count: no partial list is passed off as whole.
  emulator_->on_command(CommandRule::when("APP&LIST&")
                            .reply({"MCU&LIST&002", "MCU&F&20240105&REC0001.mp3&300"})
                            .then_end(platform::ble::sim::LinkEnd::disconnected)
                            .only(1));
  // Comes last because the rule ends the link, which leaves nothing for later calls to use.
  EXPECT_FALSE(run(transfer_->list_files("20240105")).has_value());
}

// In a test of its own, since it too ends the link and needs a fresh one to start from.
TEST_F(BleTransferTest, ADirectoryListingCutOffBeforeItsEndLineFails) {
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", pattern(300, 1)});
  start_with(description);
  // One directory line arrives, but the `MCU&DIRS_SUM` line with the total never does, so the
  // listing can't be known to be whole.
  emulator_->on_command(CommandRule::when("APP&LIST_DIRS")
                            .reply({"MCU&DIRS&20240105"})
                            .then_end(platform::ble::sim::LinkEnd::disconnected));
  EXPECT_FALSE(run(transfer_->list_dirs()).has_value());
}

// A device manager whose stand-in actor answers GetSyncManager as the test says.
class BleOpenerTest : public tavio::quorvelle::ble::SimLinkFixture {
 protected:
  using Answer = std::function<void(tavio::quorvelle::command::GetSyncManager&)>;

  // Stores the answer in the fixture because the spawned coroutine keeps a pointer to it after
  // this function has returned. There is one slot, so a further call replaces the answer of the
  // manager before it.
  std::shared_ptr<tavio::quorvelle::DeviceManagerHandle> manager(Answer answer) {
    answer_ = std::move(answer);
    auto [processor, unread] = tavio::quorvelle::StreamProcessorHandle::channel(4);
    auto entry = [this](runtime::Runtime& rt, tavio::quorvelle::ActorQueueReceiver queue,
                        tavio::quorvelle::ActorQueueSender, tavio::quorvelle::ActorContext) {
      return rt.spawn(stand_in(std::move(queue), &answer_));
    };
    return std::make_shared<tavio::quorvelle::DeviceManagerHandle>(
        tavio::quorvelle::DeviceManagerHandle::spawn_with_actor_for_test(rt_, processor, entry));
  }

  // Static, with the queue passed by value: parameters move into the coroutine's frame, so the
  // queue lives as long as the loop does.
  static boost::asio::awaitable<void> stand_in(tavio::quorvelle::ActorQueueReceiver queue,
                                               const Answer* answer) {
    for (;;) {
      auto message = co_await queue.recv();
      if (!message) co_return;
      // The message type is picked at compile time. Types other than these two are dropped at the
      // end of the round with no reply sent.
      std::visit(
          [answer](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, tavio::quorvelle::command::Ping>) {
              (void)m.reply.send(std::monostate{});
            } else if constexpr (std::is_same_v<M, tavio::quorvelle::command::GetSyncManager>) {
              (*answer)(m);
            }
          },
          message->value);
    }
  }

  std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError> open(
      std::shared_ptr<tavio::quorvelle::DeviceManagerHandle> handle) {
    return rt_.block_on(open_ble_transfer(rt_, std::move(handle)));
  }

  Answer answer_;
};

// Walks through the refusals first and the success last: no handle, a recorder that isn't
// connected, a reply that never comes, then a live link.
TEST_F(BleOpenerTest, OpensTheLiveLinkOrSaysWhyNot) {
  auto none = open(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), BulkSyncError::Kind::device_not_connected);

  auto not_connected = open(manager([](auto& m) {
    (void)m.reply.send(std::unexpected(QuorvelleError::connection("NOT_CONNECTED")));
  }));
  ASSERT_FALSE(not_connected.has_value());
  EXPECT_EQ(not_connected.error(),
            BulkSyncError(BulkSyncError::Kind::ble, "connection error: NOT_CONNECTED"));

  // The reply sender dropped unanswered.
  auto closed = open(manager([](auto& m) { auto dropped = std::move(m.reply); }));
  ASSERT_FALSE(closed.has_value());
  // A dropped reply sender must end the wait with an error; open_ble_transfer has no time limit
  // that would end it otherwise.
  EXPECT_EQ(closed.error(),
            BulkSyncError(BulkSyncError::Kind::ble, "internal error: DEVICE_MANAGER_ACTOR_CLOSED"));

  // The simulated link starts just here, as the three refusals above need none.
  start();
  auto link = rt_.block_on(
      [this]() -> boost::asio::awaitable<std::shared_ptr<tavio::quorvelle::SyncManager>> {
        auto connected = co_await connect();
        if (!connected) co_return nullptr;
        auto transport = std::make_shared<tavio::quorvelle::ble::BleTransport>(
            tavio::quorvelle::ble::BleTransport::winrt(connected->transport));
        auto created = tavio::quorvelle::SyncManager::create(transport);
        co_return created ? *created : nullptr;
      });
  ASSERT_NE(link, nullptr);
  auto opened = open(manager([link](auto& m) { (void)m.reply.send(link); }));
  ASSERT_TRUE(opened.has_value());
  // The opener returns the interface type; the cast proves that the Bluetooth LE transfer is
  // behind it.
  EXPECT_NE(dynamic_cast<BleFileTransfer*>(opened->get()), nullptr);
}

}  // namespace
}  // namespace tavio::app::quorvelle
