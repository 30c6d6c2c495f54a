#pragma once
// What the whole-file road's tests share: a run on virtual time over a real store in a
// temporary folder, the scripted transfer, an engine whose queue the test reads (and whose
// completions it calls), and real encrypted recordings.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_download/bulk_test_support.h"
#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/storage/store_paths.h"
#include "runtime/runtime.h"
#include "testing/recorder/recorder_audio.h"

namespace tavio::app::quorvelle::test {

inline constexpr std::string_view kBindingCode = "Qv7Binding2Code9";
inline constexpr std::string_view kDir = "RECORD";

// An encrypted recording as the recorder keeps it (made once: ffmpeg is slow).
inline const std::vector<std::uint8_t>& encrypted_recording() {
  static const std::vector<std::uint8_t> bytes = [] {
    auto plain = tavio::testing::recorder::make_mp3(0.3, 440);
    if (!plain) {
      ADD_FAILURE() << plain.error();
      return std::vector<std::uint8_t>{};
    }
    return tavio::testing::recorder::encrypt_recording(*plain, kBindingCode);
  }();
  return bytes;
}

inline RecordingKey binding_key() {
  RecordingKey key{};
  std::copy(kBindingCode.begin(), kBindingCode.end(), key.begin());
  return key;
}

// The engine's side of the task queue.
struct EngineStub {
  explicit EngineStub(std::size_t capacity = 8)
      : EngineStub(runtime::mpsc::channel<engine::SessionTask>(capacity)) {}
  explicit EngineStub(std::pair<runtime::mpsc::Sender<engine::SessionTask>,
                                runtime::mpsc::Receiver<engine::SessionTask>>
                          channel)
      : handle{std::move(channel.first),
               std::make_shared<engine::CredentialsCell>(),
               {},
               std::make_shared<runtime::Notify>(),
               std::make_shared<engine::NoteDefaultsCell>()},
        queue(std::move(channel.second)) {
    handle.credentials->try_lock().value()->user_id = "user-1";
  }
  // Everything queued so far.
  std::vector<engine::SessionTask> take() {
    std::vector<engine::SessionTask> out;
    while (queue) {
      auto next = queue->try_recv();
      if (!next) break;
      out.push_back(std::move(*next));
    }
    return out;
  }
  void close() { queue.reset(); }

  engine::EngineHandle handle;
  std::optional<runtime::mpsc::Receiver<engine::SessionTask>> queue;
};

struct WholeFileFixture : RunFixture {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  std::shared_ptr<tavio::testing::FakeTransfer> transfer =
      std::make_shared<tavio::testing::FakeTransfer>(kUsbTransferConfig);
  EngineStub engine;
  BulkRunContext ctx;
  std::optional<ActiveTransfer> pass;

  WholeFileFixture() {
    ctx = context(TransferTransport::Usb);
    // The files are the connected recorder's own listing (a USB volume would not tell whose
    // they are); tests of other listings say so.
    ctx.transfer_kind = TransferTransport::Ble;
    device_manager->serial = "QV-1";
    ctx.engine = engine.handle;
    ctx.recording_key = binding_key();
    pass = ActiveTransfer::for_pass(ctx, transfer, TransferTransport::Usb, cache_dir());
  }

  std::filesystem::path cache_dir() const {
    return *storage::offline_cache_path(dir.path(), "user-1", "QV-1");
  }
  std::filesystem::path temp_root() const {
    return *storage::temp_file_path(dir.path(), "user-1", "QV-1");
  }
  std::filesystem::path cached(std::string_view name, std::string_view folder = kDir) const {
    return cache_dir() / std::string(folder) / std::string(name);
  }

  // A file on the recorder whose download writes `content`.
  void on_recorder(const std::string& name, std::vector<std::uint8_t> content,
                   const std::string& folder = std::string(kDir)) {
    tavio::testing::FakeDownload download;
    download.content = std::move(content);
    transfer->script_download(folder, name, std::move(download));
  }
  void on_recorder(const std::string& name) { on_recorder(name, encrypted_recording()); }

  // Puts an encrypted copy into the offline cache, as an earlier download left it.
  void put_in_cache(std::string_view name, std::string_view folder = kDir) {
    std::filesystem::create_directories(cached(name, folder).parent_path());
    std::ofstream out(cached(name, folder), std::ios::binary);
    const auto& bytes = encrypted_recording();
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  storage::SyncTrackingKey key(std::string_view name, std::string_view folder = kDir) const {
    return storage::SyncTrackingKey::for_device_file("user-1", "QV-1", folder, name);
  }
  std::optional<storage::SyncTrackingRecord> row(const storage::SyncTrackingKey& k) {
    auto store = state->storage.lock_blocking();
    auto found = store->get_record(k);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }
  std::string status_of(const storage::SyncTrackingKey& k) {
    auto r = row(k);
    return r ? r->status : "(none)";
  }

  // A row as an earlier run (or the online session) left it.
  void insert_row(const storage::SyncTrackingKey& k, storage::SyncStatus status,
                  std::string_view source = "bulk_sync",
                  std::optional<std::string> session_id = std::nullopt,
                  std::string_view folder = kDir) {
    auto store = state->storage.lock_blocking();
    auto& db = store->connection_for_test();
    const std::string cache =
        cached(k.device_filename.substr(k.device_filename.rfind('/') + 1), folder).string();
    auto done = db.execute(
        "INSERT INTO sync_tracking (user_id, device_serial, device_filename, device_directory, "
        "session_id, local_encrypted_path, source_type, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8)",
        k.user_id, k.device_serial, k.device_filename, std::string(folder), session_id, cache,
        std::string(source), std::string(storage::to_text(status)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  DiscoveredFile file(std::string name, std::uint64_t size = 0,
                      std::string folder = std::string(kDir)) {
    return DiscoveredFile{std::move(folder), DeviceFileEntry{std::move(name), size}};
  }

  // The calls the transfer saw that touch the recorder's copies.
  std::vector<std::string> deletes() const {
    std::vector<std::string> out;
    for (auto& call : transfer->calls()) {
      if (call.starts_with("delete ")) out.push_back(call);
    }
    return out;
  }

  // Lets detached work (completions) finish.
  void settle() {
    rt.block_on([]() -> boost::asio::awaitable<void> { co_await runtime::sleep(1ms); });
  }
};

}  // namespace tavio::app::quorvelle::test
