#pragma once
// Reading a GDT file that a practice system dropped: wait until it stops changing, take its
// lock file, read it (with retries for transient failures, and a size cap: records are
// kilobytes), decode, split and parse. Timed steps run on the runtime's clock.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>

#include "plugins/integrations/gdt/api/gdt_record.h"
#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt {

inline constexpr int kReadAttempts = 3;
inline constexpr std::chrono::milliseconds kFirstReadRetryDelay{100};
// Far above any real record; a file this large in the shared folder is not a GDT record.
inline constexpr std::size_t kMaxGdtFileBytes = 1024 * 1024;

boost::asio::awaitable<std::expected<GdtRecord, GdtError>> parse_gdt_file(
    FileSystem& fs, const std::filesystem::path& path);

// Read, decode, split and parse, without the stability wait and the lock.
boost::asio::awaitable<std::expected<GdtRecord, GdtError>> read_and_parse_gdt(
    FileSystem& fs, const std::filesystem::path& path);

}  // namespace tavio::gdt
