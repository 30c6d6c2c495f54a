#pragma once
// A recorder transfer that does what the test scripts: fixed listings (or their errors), one
// scripted download per file (progress at given moments, a dropped progress sender, a hang, a
// failure, fewer bytes than the listing says), deletes that succeed or fail, and the chunked
// operations. Every call is logged in order ("list_dirs", "download REC/a.mp3", ...).
// Waits run on the run time's clock, so tests drive it on virtual time.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/quorvelle/transfer/device_file_transfer.h"
#include "runtime/clock.h"

namespace tavio::testing {

struct FakeDownload {
  struct Progress {
    runtime::Duration after{};  // since the previous step (or the start)
    std::uint64_t transferred = 0;
    std::uint64_t total = 0;
  };
  // Written to the destination when the download starts (short content: a short write).
  std::vector<std::uint8_t> content;
  std::vector<Progress> progress;
  // Give the progress sender up after the progress steps, before the end below.
  bool drop_sender = false;
  // Then wait this long and end with `error` (success when none)...
  runtime::Duration end_after{};
  std::optional<app::quorvelle::TransferError> error;
  // ...or never end (until the caller abandons the operation).
  bool hang = false;
};

class FakeTransfer final : public app::quorvelle::DeviceFileTransfer {
 public:
  using TransferError = app::quorvelle::TransferError;
  template <typename T>
  using Answer = std::expected<T, TransferError>;

  explicit FakeTransfer(app::quorvelle::TransferConfig config = app::quorvelle::kBleTransferConfig)
      : config_(config) {}

  // Scripting (before or while the operations run).
  void set_dirs(Answer<std::vector<std::string>> dirs);
  void set_files(const std::string& dir,
                 Answer<std::vector<app::quorvelle::DeviceFileEntry>> files);
  // Downloads of dir/name take the scripts in turn; the last one repeats.
  void script_download(const std::string& dir, const std::string& name, FakeDownload download);
  void set_delete_result(const std::string& dir, const std::string& name, Answer<void> result);
  // None: the link has no chunked listing (the interface's default answer).
  void set_sessions(const std::string& date,
                    Answer<std::optional<std::vector<std::string>>> sessions);
  void set_chunks(const std::string& date, const std::string& session,
                  Answer<std::vector<app::quorvelle::ChunkEntry>> chunks);
  void set_chunk_bytes(const std::string& date, const std::string& session,
                       const std::string& chunk, Answer<std::vector<std::uint8_t>> bytes);
  void set_delete_session_result(const std::string& date, const std::string& session,
                                 Answer<void> result);

  // Every call so far, in order.
  std::vector<std::string> calls() const;
  // Downloads that started and have not ended (neither finished nor abandoned).
  int downloads_running() const;

  app::quorvelle::TransferResult<std::vector<std::string>> list_dirs() override;
  app::quorvelle::TransferResult<std::vector<app::quorvelle::DeviceFileEntry>> list_files(
      std::string dir) override;
  app::quorvelle::TransferResult<void> download_file(std::string dir, std::string name,
                                                     std::filesystem::path destination,
                                                     app::quorvelle::ProgressSender progress,
                                                     std::uint64_t expected_size) override;
  app::quorvelle::TransferResult<void> delete_file(std::string dir, std::string name) override;
  app::quorvelle::TransferResult<std::optional<std::vector<std::string>>> list_sessions(
      std::string date) override;
  app::quorvelle::TransferResult<std::vector<app::quorvelle::ChunkEntry>> list_chunks(
      std::string date, std::string session_id) override;
  app::quorvelle::TransferResult<std::vector<std::uint8_t>> read_chunk(
      std::string date, std::string session_id, std::string chunk_file) override;
  app::quorvelle::TransferResult<void> delete_session(std::string date,
                                                      std::string session_id) override;
  const app::quorvelle::TransferConfig& config() const override { return config_; }

 private:
  void log(std::string call);
  std::optional<FakeDownload> next_download(const std::string& key);

  app::quorvelle::TransferConfig config_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  int downloads_running_ = 0;
  Answer<std::vector<std::string>> dirs_{std::vector<std::string>{}};
  std::map<std::string, Answer<std::vector<app::quorvelle::DeviceFileEntry>>> files_;
  std::map<std::string, std::vector<FakeDownload>> downloads_;
  std::map<std::string, Answer<void>> deletes_;
  std::map<std::string, Answer<std::optional<std::vector<std::string>>>> sessions_;
  std::map<std::string, Answer<std::vector<app::quorvelle::ChunkEntry>>> chunks_;
  std::map<std::string, Answer<std::vector<std::uint8_t>>> chunk_bytes_;
  std::map<std::string, Answer<void>> session_deletes_;
};

}  // namespace tavio::testing
