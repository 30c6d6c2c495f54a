// The recording probe over the scripted transfer (every listing outcome, both transports'
// reading of an unsupported chunked listing) and over the USB transfer on a volume laid out
// as the recorder emulator lays out its own.

#include "app/quorvelle/bulk_download/probe.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/quorvelle/transfer_usb/usb_file_transfer.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"
#include "testing/transfer/fake_transfer.h"

namespace tavio::app::quorvelle {
namespace {

using testing::FakeTransfer;
using Files = std::vector<DeviceFileEntry>;
using Chunks = std::vector<ChunkEntry>;
using Sessions = std::optional<std::vector<std::string>>;
namespace fs = std::filesystem;

class OpensTo final : public TransferOpener {
 public:
  explicit OpensTo(std::shared_ptr<DeviceFileTransfer> transfer) : transfer_(std::move(transfer)) {}
  explicit OpensTo(BulkSyncError error) : error_(std::move(error)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>> open()
      override {
    ++opened;
    if (error_) co_return std::unexpected(*error_);
    co_return transfer_;
  }
  int opened = 0;

 private:
  std::shared_ptr<DeviceFileTransfer> transfer_;
  std::optional<BulkSyncError> error_;
};

// Counts teardowns: the probe must never end the link a following run needs.
class CountingTeardown final : public LinkTeardown {
 public:
  boost::asio::awaitable<bool> is_active() override { co_return true; }
  boost::asio::awaitable<void> teardown() override {
    ++torn_down;
    co_return;
  }
  int torn_down = 0;
};

Chunks chunks_named(const std::string& date, const std::string& session,
                    std::vector<std::string> names) {
  Chunks out;
  for (auto& name : names) out.push_back({date, session, std::move(name), 100});
  return out;
}

std::vector<std::string> chunks_of_count(int n) {
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) {
    names.push_back(fmt::format("{:06}.mp3", i));
  }
  return names;
}

struct ProbeCase {
  const char* name;
  TransferTransport transport;
  void (*script)(FakeTransfer&);
  ProbeOutcome expected;
  // Every call the probe made, in order: never a download, delete or chunk read.
  std::vector<std::string> calls;
  // A line the probe logs (empty: none checked).
  const char* logged;
};

const std::vector<ProbeCase> kProbeCases = {
    {"no folders", TransferTransport::Ble, [](FakeTransfer&) {}, {0, true}, {"list_dirs"}, ""},
    {"hidden and empty names are never listed",
     TransferTransport::Usb,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{".trash", "", "2024-01-05"});
       t.set_files(".trash", Files{{"a.mp3", 1}});
       t.set_sessions(".trash", Sessions{{"20240105_101500"}});
     },
     {0, true},
     {"list_dirs", "list_files 2024-01-05", "list_sessions 2024-01-05"},
     ""},
    {"a failing folder and three files in the next",
     TransferTransport::Ble,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{"20240105", "20240106"});
       t.set_files("20240105", std::unexpected(FakeTransfer::TransferError::not_connected()));
       t.set_files("20240106", Files{{"A.mp3", 1}, {"B.mp3", 2}, {".hidden.mp3", 3}, {"C.mp3", 4}});
     },
     {3, false},
     {"list_dirs", "list_files 20240105", "list_files 20240106"},
     "[bulk_download_probe] list_files failed for '20240105': Device not connected \u2014 "
     "skipping (best-effort)"},
    {"files found: no chunked pass, even with sessions there",
     TransferTransport::Usb,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{"2024-01-05", "REC"});
       t.set_files("REC", Files{{"A.mp3", 1}});
       t.set_sessions("2024-01-05", Sessions{{"20240105_101500"}});
     },
     {1, true},
     {"list_dirs", "list_files 2024-01-05", "list_files REC"},
     ""},
    {"a time-out on Bluetooth LE ends the chunked pass, fully listed",
     TransferTransport::Ble,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{"2024-01-05", "2024-01-06"});
       t.set_sessions("2024-01-05",
                      std::unexpected(FakeTransfer::TransferError::chunked_list_timeout()));
       t.set_sessions("2024-01-06", Sessions{{"20240106_101500"}});
       t.set_chunks("2024-01-06", "20240106_101500",
                    chunks_named("2024-01-06", "20240106_101500", {"000001.mp3"}));
     },
     {0, true},
     {"list_dirs", "list_files 2024-01-05", "list_files 2024-01-06", "list_sessions 2024-01-05"},
     "[bulk_download_probe] chunked LIST_SESS unsupported for '2024-01-05': Chunked list "
     "sessions timed out \u2014 treating as no chunked sessions and stopping chunked probe"},
    {"the same time-out over USB is a failed folder; the next is still tried",
     TransferTransport::Usb,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{"2024-01-05", "2024-01-06"});
       t.set_sessions("2024-01-05",
                      std::unexpected(FakeTransfer::TransferError::chunked_list_timeout()));
       t.set_sessions("2024-01-06", Sessions{{"20240106_101500"}});
       t.set_chunks("2024-01-06", "20240106_101500",
                    chunks_named("2024-01-06", "20240106_101500", {"000001.mp3"}));
     },
     {1, false},
     {"list_dirs", "list_files 2024-01-05", "list_files 2024-01-06", "list_sessions 2024-01-05",
      "list_sessions 2024-01-06", "list_chunks 2024-01-06/20240106_101500"},
     "[bulk_download_probe] list_chunked_sessions failed for '2024-01-05': Chunked list "
     "sessions timed out \u2014 skipping (best-effort)"},
    {"unsupported chunked listing over Wi-Fi is a failed folder",
     TransferTransport::Wifi,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{"2024-01-05"});
       t.set_sessions("2024-01-05",
                      std::unexpected(FakeTransfer::TransferError::chunked_unsupported()));
     },
     {0, false},
     {"list_dirs", "list_files 2024-01-05", "list_sessions 2024-01-05"},
     ""},
    {"Wi-Fi without session listing counts only whole files",
     TransferTransport::Wifi,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{"2024-01-05", "2024-01-06"});
     },
     {0, true},
     {"list_dirs", "list_files 2024-01-05", "list_files 2024-01-06", "list_sessions 2024-01-05",
      "list_sessions 2024-01-06"},
     ""},
    {"date form only in the chunked pass; hidden chunks and a failed chunk listing",
     TransferTransport::Ble,
     [](FakeTransfer& t) {
       t.set_dirs(std::vector<std::string>{"REC", "2024-01-05"});
       t.set_sessions("REC", Sessions{{"20240105_000000"}});
       t.set_sessions("2024-01-05",
                      Sessions{{"20240105_090000", "20240105_100000", "20240105_110000"}});
       t.set_chunks("2024-01-05", "20240105_090000",
                    chunks_named("2024-01-05", "20240105_090000", {".000001.mp3", ".000002.mp3"}));
       t.set_chunks("2024-01-05", "20240105_100000",
                    std::unexpected(FakeTransfer::TransferError::not_connected()));
       t.set_chunks("2024-01-05", "20240105_110000",
                    chunks_named("2024-01-05", "20240105_110000", chunks_of_count(40)));
     },
     {1, false},
     {"list_dirs", "list_files REC", "list_files 2024-01-05", "list_sessions 2024-01-05",
      "list_chunks 2024-01-05/20240105_090000", "list_chunks 2024-01-05/20240105_100000",
      "list_chunks 2024-01-05/20240105_110000"},
     "[bulk_download_probe] list_chunked_chunks failed for '2024-01-05/sess_20240105_100000': "
     "Device not connected \u2014 skipping (best-effort)"},
};

TEST(RecordingProbe, CountsWhatTheListingsShow) {
  for (const auto& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    runtime::Runtime rt({.virtual_time = true});
    testing::LogCapture logs;
    auto transfer = std::make_shared<FakeTransfer>();
    c.script(*transfer);
    auto teardown = std::make_shared<CountingTeardown>();
    auto outcome = rt.block_on(
        probe_device_recordings({std::make_shared<OpensTo>(transfer), teardown, c.transport}));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(*outcome, c.expected) << outcome->count << " " << outcome->fully_listed;
    EXPECT_EQ(transfer->calls(), c.calls);
    EXPECT_EQ(teardown->torn_down, 0);
    if (*c.logged != '\0') {
      EXPECT_TRUE(logs.contains(c.logged)) << ::testing::PrintToString(logs.messages());
    }
  }
}

TEST(RecordingProbe, EarlyFailuresAreErrorsWithTheUnderlyingText) {
  runtime::Runtime rt({.virtual_time = true});
  auto refusing = std::make_shared<OpensTo>(BulkSyncError(BulkSyncError::Kind::usb_not_ready));
  auto not_opened = rt.block_on(probe_device_recordings(
      {refusing, std::make_shared<NoLinkTeardown>(), TransferTransport::Usb}));
  ASSERT_FALSE(not_opened.has_value());
  EXPECT_EQ(not_opened.error().kind, ProbeError::Kind::TransportCreate);
  EXPECT_EQ(not_opened.error().text, BulkSyncError(BulkSyncError::Kind::usb_not_ready).display());
  EXPECT_EQ(not_opened.error().debug(),
            "TransportCreate(" + debug_quoted(not_opened.error().text) + ")");

  auto transfer = std::make_shared<FakeTransfer>();
  transfer->set_dirs(std::unexpected(FakeTransfer::TransferError::protocol("garbled \"reply\"")));
  auto not_listed = rt.block_on(
      probe_device_recordings({std::make_shared<OpensTo>(transfer),
                               std::make_shared<NoLinkTeardown>(), TransferTransport::Ble}));
  ASSERT_FALSE(not_listed.has_value());
  EXPECT_EQ(not_listed.error().kind, ProbeError::Kind::ListDirectories);
  EXPECT_EQ(not_listed.error().debug(),
            "ListDirectories(" +
                debug_quoted(FakeTransfer::TransferError::protocol("garbled \"reply\"").display()) +
                ")");
  EXPECT_EQ(transfer->calls(), (std::vector<std::string>{"list_dirs"}));
}

// The emulator's USB layout: whole files in folders, chunked sessions in date folders.
TEST(RecordingProbe, ReadsTheRecorderVolumeOverUsb) {
  runtime::Runtime rt({.virtual_time = true});
  testing::recorder::RecorderDescription with_files;
  with_files.files.push_back({"20240105", "REC0001.mp3", {1, 2, 3}});
  with_files.files.push_back({"20240105", "REC0002.mp3", {4, 5}});
  with_files.sessions.push_back({"2024-01-05", "20240105_101500", {{"000001.mp3", {9}}}});
  testing::TempDir files_volume;
  testing::recorder::RecorderEmulator::create(rt, with_files)
      ->lay_out_usb_volume(files_volume.path());
  fs::create_directories(files_volume.path() / "RECORD" / ".Trashes");
  std::ofstream(files_volume.path() / "RECORD" / "20240105" / "._REC0001.mp3") << "x";

  auto usb = [&](const fs::path& volume) {
    return rt.block_on(probe_device_recordings(
        {std::make_shared<OpensTo>(std::make_shared<UsbFileTransfer>(rt, volume)),
         std::make_shared<NoLinkTeardown>(), TransferTransport::Usb}));
  };
  auto files = usb(files_volume.path());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  EXPECT_EQ(*files, (ProbeOutcome{2, true}));

  // Sessions only: one with 40 chunks counts once; an emptied one not at all.
  testing::recorder::RecorderDescription with_sessions;
  std::vector<testing::recorder::ChunkFile> forty;
  for (const auto& name : chunks_of_count(40)) forty.push_back({name, {1}});
  with_sessions.sessions.push_back({"2024-01-05", "20240105_101500", forty});
  with_sessions.sessions.push_back({"2024-01-06", "20240106_080000", {{"000001.mp3", {1}}}});
  with_sessions.sessions.push_back({"2024-01-06", "20240106_090000", {{"000001.mp3", {1}}}});
  testing::TempDir sessions_volume;
  testing::recorder::RecorderEmulator::create(rt, with_sessions)
      ->lay_out_usb_volume(sessions_volume.path());
  fs::remove(sessions_volume.path() / "RECORD/2024-01-06/sess_20240106_090000/000001.mp3");
  auto sessions = usb(sessions_volume.path());
  ASSERT_TRUE(sessions.has_value()) << sessions.error().debug();
  EXPECT_EQ(*sessions, (ProbeOutcome{2, true}));

  testing::TempDir empty_volume;
  fs::create_directories(empty_volume.path() / "RECORD");
  EXPECT_EQ(usb(empty_volume.path()),
            (std::expected<ProbeOutcome, ProbeError>(ProbeOutcome{0, true})));
}

}  // namespace
}  // namespace tavio::app::quorvelle
