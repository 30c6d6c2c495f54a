#pragma once
// What the chunked road's tests share: the whole-file fixture's store, engine and virtual time,
// a chunk source over the scripted transfer (with reads that fail a given number of times and a
// D_SESS that can be held), and real MP3 chunks encrypted as the recorder stores them.

#include <gtest/gtest.h>

#include <map>

#include "app/quorvelle/bulk_download/chunked_path.h"
#include "app/quorvelle/bulk_download/whole_file_test_support.h"

namespace tavio::app::quorvelle::test {

inline constexpr std::string_view kFallbackCode = "Fb4Fallback7Code";
inline constexpr std::string_view kDate = "2025-01-31";
inline constexpr std::string_view kSess = "20250131_142500";

inline RecordingKey key_of(std::string_view code) {
  RecordingKey key{};
  std::copy(code.begin(), code.end(), key.begin());
  return key;
}

// Whole small MP3 files, so that each chunk's playing time can be measured.
inline const std::vector<std::uint8_t>& plain_chunk(int which) {
  static const std::vector<std::vector<std::uint8_t>> chunks = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (double seconds : {0.3, 0.6, 0.4}) {
      auto mp3 = tavio::testing::recorder::make_mp3(seconds, 330);
      if (!mp3) ADD_FAILURE() << mp3.error();
      out.push_back(mp3 ? *mp3 : std::vector<std::uint8_t>{});
    }
    return out;
  }();
  return chunks.at(static_cast<std::size_t>(which));
}

// The scripted transfer, with chunk reads that fail first and a D_SESS that waits for release.
class ChunkLink final : public DeviceFileTransfer {
 public:
  explicit ChunkLink(std::shared_ptr<tavio::testing::FakeTransfer> inner)
      : inner_(std::move(inner)) {}

  std::map<std::string, int> read_failures;  // chunk file -> failures still to give
  bool hold_delete = false;
  int reads = 0;

  TransferResult<std::vector<std::string>> list_dirs() override { return inner_->list_dirs(); }
  TransferResult<std::vector<DeviceFileEntry>> list_files(std::string dir) override {
    return inner_->list_files(std::move(dir));
  }
  TransferResult<void> download_file(std::string dir, std::string name,
                                     std::filesystem::path destination, ProgressSender progress,
                                     std::uint64_t size) override {
    return inner_->download_file(std::move(dir), std::move(name), std::move(destination),
                                 std::move(progress), size);
  }
  TransferResult<void> delete_file(std::string dir, std::string name) override {
    return inner_->delete_file(std::move(dir), std::move(name));
  }
  TransferResult<std::optional<std::vector<std::string>>> list_sessions(std::string date) override {
    return inner_->list_sessions(std::move(date));
  }
  TransferResult<std::vector<ChunkEntry>> list_chunks(std::string date,
                                                      std::string session) override {
    return inner_->list_chunks(std::move(date), std::move(session));
  }
  TransferResult<std::vector<std::uint8_t>> read_chunk(std::string date, std::string session,
                                                       std::string chunk) override {
    ++reads;
    if (auto it = read_failures.find(chunk); it != read_failures.end() && it->second > 0) {
      --it->second;
      co_return std::unexpected(TransferError::interrupted("link hiccup"));
    }
    co_return co_await inner_->read_chunk(std::move(date), std::move(session), std::move(chunk));
  }
  TransferResult<void> delete_session(std::string date, std::string session) override {
    if (hold_delete) co_await runtime::sleep(std::chrono::hours(1));
    co_return co_await inner_->delete_session(std::move(date), std::move(session));
  }
  const TransferConfig& config() const override { return inner_->config(); }

 private:
  std::shared_ptr<tavio::testing::FakeTransfer> inner_;
};

struct ChunkedFixture : WholeFileFixture {
  std::shared_ptr<ChunkLink> link = std::make_shared<ChunkLink>(transfer);
  runtime::CancellationToken cancel;

  ChunkedPathContext chunked() {
    return ChunkedPathContext{ctx.events,
                              state,
                              ctx.engine,
                              "user-1",
                              "QV-1",
                              dir.path(),
                              binding_key(),
                              key_of(kFallbackCode),
                              cancel,
                              "usb",
                              ChunkSource::transfer(link)};
  }

  // A session on the recorder: its chunks (listed in the given order), encrypted under `code`
  // unless the name is plain.
  void session_on_recorder(const std::string& date, const std::string& sess,
                           const std::vector<std::pair<std::string, int>>& chunks,
                           std::string_view code = kBindingCode) {
    std::vector<ChunkEntry> listed;
    for (const auto& [name, which] : chunks) {
      auto bytes = plain_chunk(which);
      if (name.ends_with(".enc")) {
        bytes = tavio::testing::recorder::encrypt_recording(std::move(bytes), code);
      }
      listed.push_back(ChunkEntry{date, sess, name, bytes.size()});
      transfer->set_chunk_bytes(date, sess, name, bytes);
    }
    transfer->set_chunks(date, sess, listed);
    transfer->set_delete_session_result(date, sess, {});
  }

  storage::SyncTrackingKey session_key(std::string_view date = kDate,
                                       std::string_view sess = kSess) const {
    return storage::SyncTrackingKey::for_device_file("user-1", "QV-1", date,
                                                     "sess_" + std::string(sess) + ".mp3");
  }
  storage::SyncTrackingKey live_key(std::string name) const {
    return {"user-1", "QV-1", std::move(name)};
  }
  std::filesystem::path chunks_dir(std::string_view sess = kSess) const {
    return temp_root() / ("sess_" + std::string(sess) + ".mp3") / "chunks";
  }
  std::vector<std::string> session_deletes() const {
    std::vector<std::string> out;
    for (auto& call : transfer->calls()) {
      if (call.starts_with("delete_session ")) out.push_back(call);
    }
    return out;
  }
  void set_row(const storage::SyncTrackingKey& k, storage::SyncStatus status,
               std::string_view source = "bulk_sync",
               std::optional<std::string> session_id = std::nullopt,
               std::optional<std::string> recording_id = std::nullopt) {
    auto store = state->storage.lock_blocking();
    auto& db = store->connection_for_test();
    auto done = db.execute(
        "INSERT INTO sync_tracking (user_id, device_serial, device_filename, session_id, "
        "recording_id, local_encrypted_path, source_type, status) VALUES (?1, ?2, ?3, ?4, ?5, '', "
        "?6, ?7)",
        k.user_id, k.device_serial, k.device_filename, session_id, recording_id,
        std::string(source), std::string(storage::to_text(status)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
};

}  // namespace tavio::app::quorvelle::test
