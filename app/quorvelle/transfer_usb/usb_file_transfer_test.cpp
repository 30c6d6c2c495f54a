#include "app/quorvelle/transfer_usb/usb_file_transfer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/quorvelle/transfer/part_file.h"
#include "plugins/quorvelle/usb/volume_channel.h"
#include "runtime/runtime.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::recorder::RecorderDescription;

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The removals see a write-protected volume.
class ReadOnlyVolume final : public usb::VolumeFileOps {
 public:
  std::error_code remove_file(int, const std::string&) override {
    return std::make_error_code(std::errc::read_only_file_system);
  }
  std::error_code remove_tree(int, const std::string&) override {
    return std::make_error_code(std::errc::permission_denied);
  }
};

// The emulator's USB volume in a temporary folder, with a few extra entries each test needs.
class UsbTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderDescription description;
    description.files.push_back({"20240105", "REC0001.mp3", pattern(5000)});
    description.files.push_back({"20240105", "REC0002.mp3", pattern(300)});
    description.sessions.push_back(
        {"2024-01-05",
         "20240105_101500",
         {{"000010.mp3", pattern(10)}, {"000002.mp3.enc", pattern(32)}}});
    emulator_ = testing::recorder::RecorderEmulator::create(rt_, description);
    emulator_->lay_out_usb_volume(volume_.path());
    transfer_ = std::make_shared<UsbFileTransfer>(rt_, volume_.path());
  }

  fs::path record() const { return volume_.path() / "RECORD"; }

  template <typename T>
  T run(boost::asio::awaitable<T> operation) {
    return rt_.block_on(std::move(operation));
  }

  // Downloads into the output folder with a progress channel the test reads afterwards.
  struct Download {
    std::expected<void, TransferError> result;
    std::vector<TransferProgress> progress;
    bool closed = false;
  };
  Download download(const std::string& dir, const std::string& name, const fs::path& destination) {
    auto [sender, receiver] = runtime::mpsc::channel<TransferProgress>(1024);
    Download out{run(transfer_->download_file(dir, name, destination, std::move(sender), 0)), {}};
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

  std::set<fs::path> output_files() const {
    std::set<fs::path> files;
    if (!fs::exists(output_.path())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(output_.path())) {
      if (!entry.is_directory()) files.insert(fs::relative(entry.path(), output_.path()));
    }
    return files;
  }

  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 2}};
  testing::TempDir volume_;
  testing::TempDir output_;
  testing::TempDir outside_;
  std::shared_ptr<testing::recorder::RecorderEmulator> emulator_;
  std::shared_ptr<UsbFileTransfer> transfer_;
};

TEST_F(UsbTransferTest, UnsafePathComponentsAreRefusedBeforeTheVolumeIsTouched) {
  for (std::string bad : {"..", "a/b", "C:", "", "a\\b", "con.mp3", "LPT9", "Aux"}) {
    auto listed = run(transfer_->list_files(bad));
    ASSERT_FALSE(listed.has_value()) << bad;
    EXPECT_EQ(listed.error().display(), "IO error: invalid path component: " + bad);
    EXPECT_EQ(listed.error().io_error(), std::errc::permission_denied);
    EXPECT_FALSE(listed.error().raw_os_error().has_value());

    auto fetched = download("20240105", bad, output_ / "x.mp3");
    ASSERT_FALSE(fetched.result.has_value()) << bad;
    EXPECT_EQ(fetched.result.error().display(), "IO error: invalid path component: " + bad);
    EXPECT_TRUE(fetched.closed);
  }
  EXPECT_TRUE(output_files().empty());

  // Names that only look like device names or paths are fine.
  for (std::string good : {"COM10.mp3", "LPT0", "console.mp3", "COM0", "x..y"}) {
    write_bytes(record() / "20240105" / good, pattern(3));
    auto fetched = download("20240105", good, output_ / good);
    ASSERT_TRUE(fetched.result.has_value()) << good << " " << fetched.result.error().display();
    EXPECT_EQ(read_bytes(output_ / good), pattern(3));
  }
}

TEST_F(UsbTransferTest, ListingsKeepOnlyPlainVisibleEntriesAndNoLinks) {
  fs::create_directories(record() / ".Trashes");
  fs::create_directories(outside_ / "home");
  write_bytes(outside_ / "secret.txt", pattern(4));
  fs::create_directory_symlink(outside_ / "home", record() / "linked");
  write_bytes(record() / "loose.mp3", pattern(1));
  fs::create_directories(record() / "20240105/sub");
  write_bytes(record() / "20240105/.hidden.mp3", pattern(1));
  fs::create_symlink(outside_ / "secret.txt", record() / "20240105/evil.mp3");

  auto dirs = run(transfer_->list_dirs());
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(std::set<std::string>(dirs->begin(), dirs->end()),
            (std::set<std::string>{"20240105", "2024-01-05"}));

  auto files = run(transfer_->list_files("20240105"));
  ASSERT_TRUE(files.has_value());
  std::ranges::sort(*files, {}, &DeviceFileEntry::filename);
  EXPECT_EQ(*files, (std::vector<DeviceFileEntry>{{"REC0001.mp3", 5000}, {"REC0002.mp3", 300}}));

  // A linked folder is not listed and cannot be entered by name either.
  auto through_link = run(transfer_->list_files("linked"));
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind(), TransferError::Kind::io);
  // Nor is a linked file read.
  auto evil = download("20240105", "evil.mp3", output_ / "evil.mp3");
  ASSERT_FALSE(evil.result.has_value());
  EXPECT_EQ(evil.result.error().kind(), TransferError::Kind::io);
  EXPECT_TRUE(output_files().empty());

  // A volume without RECORD, and one holding only a hidden folder and a file.
  testing::TempDir bare;
  auto none = run(UsbFileTransfer(rt_, bare.path()).list_dirs());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), TransferError::Kind::io);
  fs::create_directories(bare / "RECORD/.Trashes");
  write_bytes(bare / "RECORD/file.mp3", pattern(1));
  auto only_hidden = run(UsbFileTransfer(rt_, bare.path()).list_dirs());
  ASSERT_TRUE(only_hidden.has_value());
  EXPECT_TRUE(only_hidden->empty());
}

TEST_F(UsbTransferTest, ChunkedListingsFollowTheSessionLayout) {
  const auto date = record() / "2024-01-05";
  fs::create_directories(date / "sess_bad");
  fs::create_directories(date / "SESS_20240105_101501");
  fs::create_directories(date / ".sess_x");
  fs::create_directories(date / "sess_20240105_090000");
  write_bytes(date / "sess_20240105_101502", pattern(1));
  fs::create_directories(outside_ / "sess");
  fs::create_directory_symlink(outside_ / "sess", date / "sess_20240105_101503");

  auto sessions = run(transfer_->list_sessions("2024-01-05"));
  ASSERT_TRUE(sessions.has_value() && sessions->has_value());
  EXPECT_EQ(**sessions, (std::vector<std::string>{"20240105_090000", "20240105_101500"}));
  auto bad_date = run(transfer_->list_sessions("2024-1-05"));
  ASSERT_FALSE(bad_date.has_value());
  EXPECT_EQ(bad_date.error().display(), "Protocol error: CHUNKED_BAD_DATE");

  const auto session = date / "sess_20240105_101500";
  write_bytes(session / "000003.wav", pattern(1));
  write_bytes(session / "3.mp3", pattern(1));
  fs::create_directories(session / "000004.mp3");
  auto chunks = run(transfer_->list_chunks("2024-01-05", "20240105_101500"));
  ASSERT_TRUE(chunks.has_value());
  EXPECT_EQ(*chunks,
            (std::vector<ChunkEntry>{{"2024-01-05", "20240105_101500", "000002.mp3.enc", 32},
                                     {"2024-01-05", "20240105_101500", "000010.mp3", 10}}));

  auto chunk = run(transfer_->read_chunk("2024-01-05", "20240105_101500", "000002.mp3.enc"));
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, pattern(32));
  // Read whole whatever its size: empty, and more than any one read brings.
  for (const std::size_t size : {std::size_t{0}, (std::size_t{1} << 20) + 7}) {
    write_bytes(session / "000012.mp3", pattern(size));
    auto whole = run(transfer_->read_chunk("2024-01-05", "20240105_101500", "000012.mp3"));
    ASSERT_TRUE(whole.has_value()) << size;
    EXPECT_EQ(*whole, pattern(size)) << size;
  }
  fs::remove(session / "000012.mp3");
  auto missing = run(transfer_->read_chunk("2024-01-05", "20240105_101500", "000011.mp3"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "File not found on device: 2024-01-05/sess_20240105_101500/000011.mp3");

  struct BadName {
    const char* date;
    const char* session;
    const char* chunk;
    const char* text;
  };
  for (const auto& bad :
       {BadName{"2024-01-5", "20240105_101500", "000001.mp3", "CHUNKED_BAD_DATE"},
        BadName{"2024-01-05", "20240105-101500", "000001.mp3", "CHUNKED_BAD_SESS_ID"},
        BadName{"2024-01-05", "20240105_101500", "1.mp3", "CHUNKED_BAD_CHUNK_FILENAME"}}) {
    auto read = run(transfer_->read_chunk(bad.date, bad.session, bad.chunk));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), std::string("Protocol error: ") + bad.text);
  }
}

TEST_F(UsbTransferTest, CopiesAreByteExactWithProgressAndLeaveNoPartFile) {
  // Every recording of the emulator.
  for (const auto& file : emulator_->state().files) {
    auto fetched = download(file.directory, file.name, output_ / "deep/er" / file.name);
    ASSERT_TRUE(fetched.result.has_value()) << fetched.result.error().display();
    EXPECT_EQ(read_bytes(output_ / "deep/er" / file.name), file.stored);
    EXPECT_TRUE(fetched.closed);
  }

  write_bytes(record() / "20240105/empty.mp3", {});
  auto empty = download("20240105", "empty.mp3", output_ / "empty.mp3");
  ASSERT_TRUE(empty.result.has_value());
  EXPECT_TRUE(fs::exists(output_ / "empty.mp3"));
  EXPECT_EQ(fs::file_size(output_ / "empty.mp3"), 0u);
  EXPECT_TRUE(empty.progress.empty());
  EXPECT_TRUE(empty.closed);

  write_bytes(record() / "20240105/big.mp3", pattern(1'000'000));
  write_bytes(output_ / "big.mp3", pattern(10));  // an older copy is replaced
  auto big = download("20240105", "big.mp3", output_ / "big.mp3");
  ASSERT_TRUE(big.result.has_value());
  ASSERT_FALSE(big.progress.empty());
  EXPECT_EQ(big.progress.back(), (TransferProgress{1'000'000, 1'000'000}));
  EXPECT_EQ(read_bytes(output_ / "big.mp3"), pattern(1'000'000));

  for (const auto& name : output_files()) {
    EXPECT_FALSE(name.string().ends_with(kPartFileSuffix)) << name;
  }
}

TEST_F(UsbTransferTest, AFailedOrAbandonedCopyLeavesNothingAtTheDestination) {
  auto vanished = download("20240105", "REC0009.mp3", output_ / "REC0009.mp3");
  ASSERT_FALSE(vanished.result.has_value());
  EXPECT_EQ(vanished.result.error().display(), "File not found on device: 20240105/REC0009.mp3");
  EXPECT_TRUE(vanished.closed);

  // The destination's folder cannot be made: a file is in its way.
  write_bytes(output_ / "blocked", pattern(1));
  auto blocked = download("20240105", "REC0001.mp3", output_ / "blocked/REC0001.mp3");
  ASSERT_FALSE(blocked.result.has_value());
  EXPECT_EQ(blocked.result.error().kind(), TransferError::Kind::io);
  EXPECT_EQ(output_files(), std::set<fs::path>{"blocked"});

  // A caller that gives the copy up while it waits for room in the progress channel.
  write_bytes(record() / "20240105/long.mp3", pattern(8 * 262'144));
  auto [sender, receiver] = runtime::mpsc::channel<TransferProgress>(1);
  ASSERT_TRUE(sender.try_send({0, 0}).has_value());  // full: the copy's first report waits
  auto copying = rt_.spawn(
      transfer_->download_file("20240105", "long.mp3", output_ / "long.mp3", std::move(sender), 0));
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(part_path_for(output_ / "long.mp3")); }));
  copying.abort();
  EXPECT_TRUE(
      testing::eventually([&] { return !fs::exists(part_path_for(output_ / "long.mp3")); }));
  EXPECT_FALSE(fs::exists(output_ / "long.mp3"));
  EXPECT_EQ(receiver.try_recv(), (TransferProgress{0, 0}));
  EXPECT_TRUE(testing::eventually([&] {
    auto end = receiver.try_recv();
    return !end && end.error().kind() == runtime::ChannelError::Kind::closed;
  }));
}

TEST_F(UsbTransferTest, DeletesRemoveFilesAndSessionsAndFailOnAReadOnlyVolume) {
  EXPECT_TRUE(run(transfer_->delete_file("20240105", "REC0002.mp3")).has_value());
  EXPECT_FALSE(fs::exists(record() / "20240105/REC0002.mp3"));
  auto again = run(transfer_->delete_file("20240105", "REC0002.mp3"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), TransferError::Kind::delete_failed);

  EXPECT_TRUE(run(transfer_->delete_session("2024-01-05", "20240105_101500")).has_value());
  EXPECT_FALSE(fs::exists(record() / "2024-01-05/sess_20240105_101500"));
  EXPECT_TRUE(run(transfer_->delete_session("2024-01-05", "20240105_101500")).has_value());
  EXPECT_TRUE(run(transfer_->delete_session("2023-12-31", "20231231_101500")).has_value());

  // A session folder reached through a linked date folder is not deleted.
  fs::create_directories(outside_ / "day/sess_20240106_080000");
  fs::create_directory_symlink(outside_ / "day", record() / "2024-01-06");
  auto linked = run(transfer_->delete_session("2024-01-06", "20240106_080000"));
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(fs::exists(outside_ / "day/sess_20240106_080000"));

  testing::LogCapture logs;
  emulator_->lay_out_usb_volume(volume_.path());
  UsbFileTransfer read_only(rt_, volume_.path(), std::make_shared<ReadOnlyVolume>());
  auto file = run(read_only.delete_file("20240105", "REC0001.mp3"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().display(),
            "Delete failed: read-only filesystem: " + (record() / "20240105/REC0001.mp3").string());
  auto session = run(read_only.delete_session("2024-01-05", "20240105_101500"));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().display(), "Delete failed: read-only filesystem: " +
                                           (record() / "2024-01-05/sess_20240105_101500").string());
  EXPECT_EQ(
      logs.messages_for("app::quorvelle::transfer_usb"),
      (std::vector<std::string>{"[USB] read-only filesystem, cannot delete: <redacted>.mp3",
                                "[USB] read-only filesystem, cannot delete chunked session: "
                                "<redacted>"}));
  EXPECT_TRUE(fs::exists(record() / "20240105/REC0001.mp3"));
}

TEST(UsbTransferOpenTest, OpensOnlyAReadableMountedVolume) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1}};
  auto volume = std::make_shared<tavio::quorvelle::UsbVolumeManager>();
  auto not_ready = [&](const std::shared_ptr<tavio::quorvelle::UsbVolumeManager>& manager) {
    auto opened = open_usb_transfer(rt, manager);
    return !opened && opened.error().kind() == BulkSyncError::Kind::usb_not_ready;
  };
  EXPECT_TRUE(not_ready(nullptr));
  EXPECT_TRUE(not_ready(volume));  // no mount path
  volume->channel().publish(true, "/nonexistent/tavio-volume");
  EXPECT_TRUE(not_ready(volume));

  testing::TempDir mount;
  volume->channel().publish(false, mount.path().string());  // the flag is the selection's
  auto opened = open_usb_transfer(rt, volume);
  ASSERT_TRUE(opened.has_value());
  auto& usb = dynamic_cast<UsbFileTransfer&>(**opened);
  EXPECT_EQ(usb.root(), mount.path() / "RECORD");
  EXPECT_EQ(usb.config().stall_timeout_secs, 30u);
  EXPECT_FALSE(usb.config().needs_ble_link);
}

}  // namespace
}  // namespace tavio::app::quorvelle
