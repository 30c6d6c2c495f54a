#include "app/quorvelle/transfer_usb/usb_file_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "app/quorvelle/transfer/part_file.h"
#include "app/quorvelle/transfer_paths/device_path.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "base/utf8.h"
#include "plugins/quorvelle/protocol/chunked.h"
#include "plugins/quorvelle/usb/volume_channel.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {

namespace fs = std::filesystem;
namespace protocol = tavio::quorvelle::protocol;
using usb::FolderEntry;

namespace {

constexpr std::string_view kTarget = "app::quorvelle::transfer_usb";
// The copy moves its bytes inside the kernel where the volume allows, a block at a time so that
// progress and a given-up copy are seen between blocks.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
// Disk writes of the copy start every so many bytes, so the commit's flush waits for little.
constexpr std::uint64_t kWriteBackEvery = std::uint64_t{4} << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(50);
// How long a blocked progress send waits before it looks again whether the copy was given up.
constexpr auto kProgressRecheck = std::chrono::milliseconds(100);

std::error_code last_system_error() { return {errno, std::system_category()}; }

bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

// A read-only mount answers EROFS; a refused write EACCES or EPERM.
bool is_read_only(const std::error_code& error) {
  return error == std::errc::read_only_file_system || error == std::errc::permission_denied ||
         error == std::errc::operation_not_permitted;
}

bool listable_name(const std::string& name) {
  return !name.empty() && name.front() != '.' && utf8::is_valid(name);
}

std::vector<std::string> with_record(std::initializer_list<std::string_view> components) {
  std::vector<std::string> path{"RECORD"};
  for (auto component : components) path.emplace_back(component);
  return path;
}

std::expected<std::vector<FolderEntry>, TransferError> read_volume_folder(
    const fs::path& mount, std::initializer_list<std::string_view> components) {
  const auto path = with_record(components);
  auto folder = usb::open_below(mount, path, true);
  if (!folder) return std::unexpected(TransferError::io(folder.error()));
  auto entries = usb::read_folder(*folder);
  if (!entries) return std::unexpected(TransferError::io(entries.error()));
  return std::move(*entries);
}

// Set when the operation's frame goes, so that a blocking copy still running learns that its
// caller gave it up.
struct AbandonFlag {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  AbandonFlag() = default;
  AbandonFlag(const AbandonFlag&) = delete;
  AbandonFlag& operator=(const AbandonFlag&) = delete;
  ~AbandonFlag() { flag->store(true); }
};

void offer_progress(ProgressSender& progress, TransferProgress update,
                    const std::atomic<bool>& abandoned) {
  while (!abandoned.load()) {
    auto sent = progress.send_blocking(update, kProgressRecheck);
    if (sent || sent.error().error.kind() != runtime::ChannelError::Kind::timed_out) return;
  }
}

std::expected<void, TransferError> copy_file(const fs::path& mount, const std::string& dir,
                                             const std::string& name, const fs::path& destination,
                                             ProgressSender progress,
                                             const std::atomic<bool>& abandoned) {
  const auto source_path = with_record({dir, name});
  auto source = usb::open_below(mount, source_path, false);
  if (!source) {
    if (is_not_found(source.error())) {
      return std::unexpected(TransferError::file_not_found(dir, name));
    }
    return std::unexpected(TransferError::io(source.error()));
  }
  struct stat info {};
  std::uint64_t total = 0;
  if (::fstat(source->get(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      return std::unexpected(TransferError::io(std::make_error_code(std::errc::invalid_argument)));
    }
    total = static_cast<std::uint64_t>(info.st_size);
  }
  auto part = PartFile::create(destination);
  if (!part) return std::unexpected(TransferError::io(part.error()));

  std::vector<std::uint8_t> buffer;
  std::uint64_t copied = 0;
  std::uint64_t unflushed = 0;
  auto last_report = std::chrono::steady_clock::now();
  for (;;) {
    if (abandoned.load()) return std::unexpected(TransferError::cancelled());
    std::size_t n = 0;
    if (buffer.empty()) {
      auto moved = part->append_from(source->get(), kCopyBlock);
      if (!moved && (moved.error() == std::errc::invalid_argument ||
                     moved.error() == std::errc::function_not_supported)) {
        buffer.resize(kCopyBlock);  // carries on from where the kernel's copy stopped
        continue;
      }
      if (!moved) return std::unexpected(TransferError::io(moved.error()));
      n = *moved;
    } else {
      const auto got = ::read(source->get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(TransferError::io(last_system_error()));
      }
      n = static_cast<std::size_t>(got);
      if (auto error = part->write({buffer.data(), n})) {
        return std::unexpected(TransferError::io(error));
      }
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    unflushed += static_cast<std::uint64_t>(n);
    if (unflushed >= kWriteBackEvery) {
      part->start_write_back();
      unflushed = 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= kProgressEvery || copied == total) {
      offer_progress(progress, {copied, total}, abandoned);
      last_report = now;
    }
  }
  if (auto error = part->commit()) return std::unexpected(TransferError::io(error));
  return {};
}

}  // namespace

UsbFileTransfer::UsbFileTransfer(runtime::Runtime& rt, fs::path mount_path,
                                 std::shared_ptr<usb::VolumeFileOps> file_ops)
    : rt_(rt),
      mount_(std::move(mount_path)),
      root_(mount_ / "RECORD"),
      file_ops_(std::move(file_ops)) {}

template <typename R, typename F>
TransferResult<R> UsbFileTransfer::run_job(F job) {
  auto joined = co_await rt_.spawn_blocking(std::move(job));
  if (!joined) {
    co_return std::unexpected(
        TransferError::interrupted("spawn_blocking join failed: " + joined.error().to_string()));
  }
  co_return std::move(*joined);
}

TransferResult<std::vector<std::string>> UsbFileTransfer::list_dirs() {
  auto job = [mount = mount_]() -> std::expected<std::vector<std::string>, TransferError> {
    auto entries = read_volume_folder(mount, {});
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> dirs;
    for (auto& entry : *entries) {
      if (entry.type == FolderEntry::Type::folder && listable_name(entry.name)) {
        dirs.push_back(std::move(entry.name));
      }
    }
    return dirs;
  };
  co_return co_await run_job<std::vector<std::string>>(std::move(job));
}

TransferResult<std::vector<DeviceFileEntry>> UsbFileTransfer::list_files(std::string dir) {
  if (auto checked = check_path_components({dir}); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto job = [mount = mount_, dir]() -> std::expected<std::vector<DeviceFileEntry>, TransferError> {
    auto entries = read_volume_folder(mount, {dir});
    if (!entries) return std::unexpected(entries.error());
    std::vector<DeviceFileEntry> files;
    for (auto& entry : *entries) {
      if (entry.type == FolderEntry::Type::file && listable_name(entry.name)) {
        files.push_back({std::move(entry.name), entry.size.value_or(0)});
      }
    }
    return files;
  };
  co_return co_await run_job<std::vector<DeviceFileEntry>>(std::move(job));
}

TransferResult<void> UsbFileTransfer::download_file(std::string dir, std::string name,
                                                    fs::path destination, ProgressSender progress,
                                                    std::uint64_t) {
  if (auto checked = check_path_components({dir, name}); !checked) {
    co_return std::unexpected(checked.error());
  }
  AbandonFlag abandoned;
  auto job = [mount = mount_, dir, name, destination = std::move(destination),
              progress = std::move(progress),
              flag = abandoned.flag]() mutable -> std::expected<void, TransferError> {
    // Given up when the job ends, so the caller sees its channel close.
    auto sender = std::move(progress);
    return copy_file(mount, dir, name, destination, std::move(sender), *flag);
  };
  co_return co_await run_job<void>(std::move(job));
}

TransferResult<void> UsbFileTransfer::delete_file(std::string dir, std::string name) {
  auto path = join_device_path(root_, {dir, name});
  if (!path) co_return std::unexpected(path.error());
  auto job = [mount = mount_, dir, name, path = *path,
              ops = file_ops_]() -> std::expected<void, TransferError> {
    const auto folder_path = with_record({dir});
    auto folder = usb::open_below(mount, folder_path, true);
    std::error_code error = folder ? ops->remove_file(folder->get(), name) : folder.error();
    if (!error) return {};
    if (is_read_only(error)) {
      TAVIO_WARN(kTarget, "[USB] read-only filesystem, cannot delete: {}",
                 redacted_file_name(path.string()));
      return std::unexpected(
          TransferError::delete_failed("read-only filesystem: " + path.string()));
    }
    return std::unexpected(TransferError::delete_failed(error.message()));
  };
  co_return co_await run_job<void>(std::move(job));
}

TransferResult<std::optional<std::vector<std::string>>> UsbFileTransfer::list_sessions(
    std::string date) {
  if (!protocol::is_valid_date_dir(date)) {
    co_return std::unexpected(TransferError::protocol("CHUNKED_BAD_DATE"));
  }
  if (auto checked = check_path_components({date}); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto job = [mount = mount_,
              date]() -> std::expected<std::optional<std::vector<std::string>>, TransferError> {
    auto entries = read_volume_folder(mount, {date});
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> ids;
    for (const auto& entry : *entries) {
      if (entry.type != FolderEntry::Type::folder || !listable_name(entry.name) ||
          entry.name.size() <= 4 || !entry.name.starts_with("sess_")) {
        continue;
      }
      auto id = entry.name.substr(5);
      if (protocol::is_valid_sess_id(id)) ids.push_back(std::move(id));
    }
    std::ranges::sort(ids);
    return ids;
  };
  co_return co_await run_job<std::optional<std::vector<std::string>>>(std::move(job));
}

TransferResult<std::vector<ChunkEntry>> UsbFileTransfer::list_chunks(std::string date,
                                                                     std::string session_id) {
  if (auto checked = check_chunk_names(date, session_id, std::nullopt); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto folder = session_dir_name(session_id);
  if (!folder) co_return std::unexpected(folder.error());
  if (auto checked = check_path_components({date, *folder}); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto job = [mount = mount_, date, session_id,
              folder = *folder]() -> std::expected<std::vector<ChunkEntry>, TransferError> {
    auto entries = read_volume_folder(mount, {date, folder});
    if (!entries) return std::unexpected(entries.error());
    std::vector<ChunkEntry> chunks;
    for (auto& entry : *entries) {
      if (entry.type == FolderEntry::Type::file && listable_name(entry.name) &&
          protocol::is_valid_chunk_filename(entry.name)) {
        chunks.push_back({date, session_id, std::move(entry.name), entry.size.value_or(0)});
      }
    }
    std::ranges::sort(chunks, {}, &ChunkEntry::file);
    return chunks;
  };
  co_return co_await run_job<std::vector<ChunkEntry>>(std::move(job));
}

TransferResult<std::vector<std::uint8_t>> UsbFileTransfer::read_chunk(std::string date,
                                                                      std::string session_id,
                                                                      std::string chunk_file) {
  if (auto checked = check_chunk_names(date, session_id, chunk_file); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto folder = session_dir_name(session_id);
  if (!folder) co_return std::unexpected(folder.error());
  if (auto checked = check_path_components({date, *folder, chunk_file}); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto job = [mount = mount_, date, session_id, folder = *folder,
              chunk_file]() -> std::expected<std::vector<std::uint8_t>, TransferError> {
    const auto path = with_record({date, folder, chunk_file});
    auto file = usb::open_below(mount, path, false);
    if (!file) {
      if (is_not_found(file.error())) {
        return std::unexpected(
            TransferError::file_not_found(date + "/sess_" + session_id, chunk_file));
      }
      return std::unexpected(TransferError::io(file.error()));
    }
    // Read straight into a buffer of the file's size: growing it block by block copied each
    // chunk several times over. A file that grows meanwhile is still read to its end.
    struct stat info {};
    std::size_t expected = 0;
    if (::fstat(file->get(), &info) == 0 && info.st_size > 0) {
      expected = static_cast<std::size_t>(info.st_size);
    }
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(expected, 1) + 1);
    std::size_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
      const auto n = ::read(file->get(), bytes.data() + filled, bytes.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(TransferError::io(last_system_error()));
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
  };
  co_return co_await run_job<std::vector<std::uint8_t>>(std::move(job));
}

TransferResult<void> UsbFileTransfer::delete_session(std::string date, std::string session_id) {
  if (auto checked = check_chunk_names(date, session_id, std::nullopt); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto folder = session_dir_name(session_id);
  if (!folder) co_return std::unexpected(folder.error());
  auto path = join_device_path(root_, {date, *folder});
  if (!path) co_return std::unexpected(path.error());
  auto job = [mount = mount_, date, folder = *folder, path = *path,
              ops = file_ops_]() -> std::expected<void, TransferError> {
    const auto date_path = with_record({date});
    auto parent = usb::open_below(mount, date_path, true);
    std::error_code error = parent ? ops->remove_tree(parent->get(), folder) : parent.error();
    // Already gone (with its date folder, say): nothing left to delete.
    if (!error || is_not_found(error)) return {};
    if (is_read_only(error)) {
      // A failure, not a success: reported as deleted, the session would stay on the recorder
      // while its row went, and the next run would take it again.
      TAVIO_WARN(kTarget, "[USB] read-only filesystem, cannot delete chunked session: {}",
                 redacted_file_name(path.string()));
      return std::unexpected(
          TransferError::delete_failed("read-only filesystem: " + path.string()));
    }
    return std::unexpected(TransferError::delete_failed(error.message()));
  };
  co_return co_await run_job<void>(std::move(job));
}

std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError> open_usb_transfer(
    runtime::Runtime& rt, const std::shared_ptr<tavio::quorvelle::UsbVolumeManager>& volume,
    std::shared_ptr<usb::VolumeFileOps> file_ops) {
  if (!volume) return std::unexpected(BulkSyncError(BulkSyncError::Kind::usb_not_ready));
  const auto state = volume->channel().snapshot();
  if (!state.mount_path) return std::unexpected(BulkSyncError(BulkSyncError::Kind::usb_not_ready));
  std::error_code error;
  (void)fs::status(*state.mount_path, error);
  if (error) return std::unexpected(BulkSyncError(BulkSyncError::Kind::usb_not_ready));
  return std::make_shared<UsbFileTransfer>(rt, fs::path(*state.mount_path), std::move(file_ops));
}

boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>>
UsbTransferOpener::open() {
  co_return open_usb_transfer(app_.runtime(), app_.try_state<tavio::quorvelle::UsbVolumeManager>());
}

}  // namespace tavio::app::quorvelle
