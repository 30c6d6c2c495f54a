#include "app/session/backup_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::app {

namespace {

constexpr std::size_t kWriteBufferBytes = 8192;
// How often a closing writer is looked at for its end.
constexpr auto kWriterEndPoll = std::chrono::milliseconds(10);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

boost::asio::awaitable<std::expected<void, OnlineSessionError>> run_backup_writer(
    std::shared_ptr<File> file, runtime::mpsc::Receiver<BackupMessage> blocks) {
  std::FILE* out = file->get();
  for (;;) {
    auto message = co_await blocks.recv();
    if (!message || !*message) break;  // closed, or the end marker
    const std::string& block = **message;
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
      const int error = errno;
      // Later copies then fail to queue and are dropped by send_copy.
      blocks.close();
      co_return std::unexpected(OnlineSessionError::internal(std::string("backup write failed: ") +
                                                             std::strerror(error)));
    }
  }
  if (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0) {
    co_return std::unexpected(
        OnlineSessionError::internal(std::string("backup flush failed: ") + std::strerror(errno)));
  }
  co_return std::expected<void, OnlineSessionError>{};
}

}  // namespace

std::string backup_file_name(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return fmt::format("recording-{}.mp3", text);
}

boost::asio::awaitable<std::expected<BackupWriter, OnlineSessionError>> BackupWriter::open(
    std::filesystem::path folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    co_return std::unexpected(
        OnlineSessionError::internal("backup dir create failed: " + ec.message()));
  auto path = folder / backup_file_name(runtime::wall_now());
  File file(std::fopen(path.c_str(), "ab"));
  if (!file)
    co_return std::unexpected(OnlineSessionError::internal(
        std::string("backup file open failed: ") + std::strerror(errno)));
  std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBufferBytes);
  auto [sender, receiver] = runtime::mpsc::channel<BackupMessage>(kBackupQueueCapacity);
  auto task = runtime::Runtime::current()->spawn(
      run_backup_writer(std::make_shared<File>(std::move(file)), std::move(receiver)));
  co_return BackupWriter(std::move(path), std::move(sender), std::move(task));
}

void BackupWriter::send_copy(std::string block) {
  if (!sender_.try_send(BackupMessage(std::move(block)))) {
    ++lost_copies_;
    ++lost_in_burst_;
    return;
  }
  report_lost_burst();
}

void BackupWriter::report_lost_burst() {
  if (lost_in_burst_ == 0) return;
  TAVIO_WARN("app::session::online_session",
             "online_session: backup queue full, dropped {} audio block(s)", lost_in_burst_);
  lost_in_burst_ = 0;
}

boost::asio::awaitable<std::expected<void, OnlineSessionError>> BackupWriter::close(
    runtime::TimePoint deadline) && {
  report_lost_burst();
  auto sender = std::move(sender_);
  BackupMessage end_marker;
  if (deadline == runtime::TimePoint::max()) {
    (void)co_await sender.send(std::move(end_marker));
  } else {
    auto queueing = runtime::timeout_at(deadline, sender.send(std::move(end_marker)));
    (void)co_await std::move(queueing);
  }
  { auto released = std::move(sender); }
  // A writer blocked in a write cannot be joined in time: it is looked at until the deadline.
  while (!task_.is_finished() && runtime::now() < deadline) {
    co_await runtime::sleep(kWriterEndPoll);
  }
  if (!task_.is_finished()) {
    task_.abort();
    co_return std::unexpected(OnlineSessionError::internal("backup close timed out"));
  }
  auto result = co_await task_.join();
  if (!result)
    co_return std::unexpected(
        OnlineSessionError::internal("backup writer task failed: " + result.error().to_string()));
  co_return std::move(*result);
}

}  // namespace tavio::app
