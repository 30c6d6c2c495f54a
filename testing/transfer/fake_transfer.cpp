/*
 * Plays back scripted answers for a device file transfer and records the calls it gets. Setters
 * fill maps keyed by directory, date or joined path; each operation logs itself first, then looks
 * up its answer, and falls back to a fixed default when nothing was scripted. Downloads differ:
 * they take their script from a queue, write its content and then act out its timing. One mutex
 * guards the log, the scripts and the running count, and it is not held across a wait.
 */
#include "testing/transfer/fake_transfer.h"

#include <fstream>

#include "runtime/time.h"

namespace tavio::testing {

using app::quorvelle::ChunkEntry;
using app::quorvelle::DeviceFileEntry;
using app::quorvelle::TransferError;
using app::quorvelle::TransferProgress;
using app::quorvelle::TransferResult;

namespace {

// Builds the map key and the logged text alike, so "REC" and "a.mp3" give "REC/a.mp3". Chunk keys
// nest it: date/session, then /chunk.
std::string path_key(const std::string& a, const std::string& b) { return a + "/" + b; }

// Counts a download as running for exactly as long as its coroutine frame lives, so an
// abandoned download is seen to end.
class RunningMark {
 public:
  // Keeps references, so the mutex and the count must outlive the mark. The lock covers only the
  // increment; holding it longer would block the other operations while a download sleeps.
  RunningMark(std::mutex& mutex, int& count) : mutex_(mutex), count_(count) {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  ~RunningMark() {
    std::lock_guard lock(mutex_);
    --count_;
  }
  // A copy would take the count down twice for one increment.
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  std::mutex& mutex_;
  int& count_;
};

}  // namespace

void FakeTransfer::set_dirs(Answer<std::vector<std::string>> dirs) {
  std::lock_guard lock(mutex_);
  dirs_ = std::move(dirs);
}

void FakeTransfer::set_files(const std::string& dir, Answer<std::vector<DeviceFileEntry>> files) {
  std::lock_guard lock(mutex_);
  // Setting the same directory again replaces the earlier answer, whereas download scripts add up.
  files_.insert_or_assign(dir, std::move(files));
}

void FakeTransfer::script_download(const std::string& dir, const std::string& name,
                                   FakeDownload download) {
  std::lock_guard lock(mutex_);
  downloads_[path_key(dir, name)].push_back(std::move(download));
}

void FakeTransfer::set_delete_result(const std::string& dir, const std::string& name,
                                     Answer<void> result) {
  std::lock_guard lock(mutex_);
  deletes_.insert_or_assign(path_key(dir, name), std::move(result));
}

void FakeTransfer::set_sessions(const std::string& date,
                                Answer<std::optional<std::vector<std::string>>> sessions) {
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign(date, std::move(sessions));
}

void FakeTransfer::set_chunks(const std::string& date, const std::string& session,
                              Answer<std::vector<ChunkEntry>> chunks) {
  std::lock_guard lock(mutex_);
  chunks_.insert_or_assign(path_key(date, session), std::move(chunks));
}

void FakeTransfer::set_chunk_bytes(const std::string& date, const std::string& session,
                                   const std::string& chunk,
                                   Answer<std::vector<std::uint8_t>> bytes) {
  std::lock_guard lock(mutex_);
  chunk_bytes_.insert_or_assign(path_key(path_key(date, session), chunk), std::move(bytes));
}

void FakeTransfer::set_delete_session_result(const std::string& date, const std::string& session,
                                             Answer<void> result) {
  std::lock_guard lock(mutex_);
  session_deletes_.insert_or_assign(path_key(date, session), std::move(result));
}

std::vector<std::string> FakeTransfer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeTransfer::downloads_running() const {
  std::lock_guard lock(mutex_);
  return downloads_running_;
}

// Takes the mutex itself, and std::mutex is not recursive, so callers must log before they lock.
void FakeTransfer::log(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy, so the download can use its script across waits without the lock, whatever is
// scripted meanwhile.
std::optional<FakeDownload> FakeTransfer::next_download(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = downloads_.find(key);
  if (it == downloads_.end() || it->second.empty()) return std::nullopt;
  FakeDownload next = it->second.front();
  // The last script stays in the queue and repeats: with A and B scripted, three downloads get A,
  // B, B. If C is added after that, the next download still gets B, and the one after it gets C.
  if (it->second.size() > 1) it->second.erase(it->second.begin());
  return next;
}

TransferResult<std::vector<std::string>> FakeTransfer::list_dirs() {
  log("list_dirs");
  std::lock_guard lock(mutex_);
  co_return dirs_;
}

TransferResult<std::vector<DeviceFileEntry>> FakeTransfer::list_files(std::string dir) {
  log("list_files " + dir);
  std::lock_guard lock(mutex_);
  auto it = files_.find(dir);
  // An unscripted directory is an empty listing, not an error.
  if (it == files_.end()) co_return std::vector<DeviceFileEntry>{};
  co_return it->second;
}

TransferResult<void> FakeTransfer::download_file(std::string dir, std::string name,
                                                 std::filesystem::path destination,
                                                 app::quorvelle::ProgressSender progress,
                                                 std::uint64_t) {
  log("download " + path_key(dir, name));
  // Lives in the coroutine frame, so the count falls on each way out: success, error, or the frame
  // being destroyed while suspended. A download with no script is counted briefly too.
  RunningMark running(mutex_, downloads_running_);
  auto script = next_download(path_key(dir, name));
  if (!script) co_return std::unexpected(TransferError::file_not_found(dir, name));
  {
    // The content goes out before the first wait, and truncation discards what an earlier attempt
    // left. The block closes the stream before any progress is sent, so a listener finds the file
    // written.
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(script->content.data()),
              static_cast<std::streamsize>(script->content.size()));
    if (!out)
      co_return std::unexpected(TransferError::io(std::make_error_code(std::errc::io_error)));
  }
  for (const auto& step : script->progress) {
    // Delays add up, as each starts once the previous send has completed. Steps of 10 ms and 20 ms
    // with an `end_after` of 5 ms end the download after 35 ms, if sending takes no time.
    co_await runtime::sleep(step.after);
    auto sending = progress.send(TransferProgress{step.transferred, step.total});
    auto sent = co_await std::move(sending);
    (void)sent;  // a caller that stopped listening changes nothing here
  }
  if (script->drop_sender) {
    // The local takes the sender over and is destroyed at the closing brace, so the sender goes
    // while the download still runs. Otherwise it would last as long as the parameter.
    auto dropped = std::move(progress);
  }
  // Never reaches `end_after` or `error`; the loop just sleeps again each day, and only destroying
  // the frame ends it.
  if (script->hang) {
    while (true) co_await runtime::sleep(std::chrono::hours(24));
  }
  co_await runtime::sleep(script->end_after);
  if (script->error) co_return std::unexpected(*script->error);
  co_return std::expected<void, TransferError>{};
}

TransferResult<void> FakeTransfer::delete_file(std::string dir, std::string name) {
  log("delete " + path_key(dir, name));
  std::lock_guard lock(mutex_);
  auto it = deletes_.find(path_key(dir, name));
  // Deleting a file with no scripted result succeeds, while delete_session without one fails.
  if (it == deletes_.end()) co_return std::expected<void, TransferError>{};
  co_return it->second;
}

TransferResult<std::optional<std::vector<std::string>>> FakeTransfer::list_sessions(
    std::string date) {
  log("list_sessions " + date);
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(date);
  // An empty optional says there is no chunked listing, which differs from a scripted empty list
  // of sessions.
  if (it == sessions_.end()) co_return std::optional<std::vector<std::string>>{};
  co_return it->second;
}

TransferResult<std::vector<ChunkEntry>> FakeTransfer::list_chunks(std::string date,
                                                                  std::string session_id) {
  log("list_chunks " + path_key(date, session_id));
  std::lock_guard lock(mutex_);
  auto it = chunks_.find(path_key(date, session_id));
  // Unlike an unknown directory in list_files, an unscripted session is an error here, so a test
  // wanting an empty session must script an empty list.
  if (it == chunks_.end()) co_return std::unexpected(TransferError::chunked_unsupported());
  co_return it->second;
}

TransferResult<std::vector<std::uint8_t>> FakeTransfer::read_chunk(std::string date,
                                                                   std::string session_id,
                                                                   std::string chunk_file) {
  log("read_chunk " + path_key(path_key(date, session_id), chunk_file));
  std::lock_guard lock(mutex_);
  // The key must nest exactly as in set_chunk_bytes, or the scripted bytes are not found.
  auto it = chunk_bytes_.find(path_key(path_key(date, session_id), chunk_file));
  if (it == chunk_bytes_.end()) co_return std::unexpected(TransferError::chunked_unsupported());
  co_return it->second;
}

TransferResult<void> FakeTransfer::delete_session(std::string date, std::string session_id) {
  log("delete_session " + path_key(date, session_id));
  std::lock_guard lock(mutex_);
  auto it = session_deletes_.find(path_key(date, session_id));
  if (it == session_deletes_.end()) co_return std::unexpected(TransferError::chunked_unsupported());
  co_return it->second;
}

}  // namespace tavio::testing
