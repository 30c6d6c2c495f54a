/*
 * Turns the path of a dropped file into a GdtRecord or an error. parse_gdt_file runs the steps in
 * a fixed order: wait for stability, take the lock, read and parse, release the lock, then report.
 * read_and_parse_gdt is the middle part alone and neither waits for stability, locks nor reports
 * the outcome; its bytes come from a retry loop that backs off after transient errors. A failed
 * step ends the sequence, but once the lock is held it is released first.
 */
#include "plugins/integrations/gdt/api/gdt_reader.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/duration_text.h"
#include "plugins/integrations/gdt/api/file_stability.h"
#include "plugins/integrations/gdt/api/line_parser.h"
#include "plugins/integrations/gdt/api/read_lock.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/encoding/decode.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "runtime/time.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kGdtReaderTarget = "gdt::parser";

boost::asio::awaitable<std::expected<std::string, GdtError>> read_with_retries(
    FileSystem& fs, const std::filesystem::path& path) {
  std::chrono::milliseconds delay = kFirstReadRetryDelay;
  // The loop has no bound of its own: the attempt check below ends it. With three attempts the
  // delays are 100 and 200 ms, and a third failure is returned without a further sleep.
  for (int attempt = 1;; ++attempt) {
    // One byte beyond the cap is requested, so that a file of exactly 1048576 bytes passes while a
    // longer one is detected without reading it whole.
    auto call = [&fs, path] { return fs.read_prefix(path, kMaxGdtFileBytes + 1); };
    auto bytes = co_await off_thread(std::move(call));
    if (bytes) {
      if (bytes->size() > kMaxGdtFileBytes) {
        co_return std::unexpected(GdtError::FileError{IoError::custom(
            IoErrorKind::file_too_large,
            fmt::format("GDT file is larger than {} bytes; a GDT record is only a few kilobytes",
                        kMaxGdtFileBytes))});
      }
      TAVIO_DEBUG(kGdtReaderTarget, "File read successfully, bytes={}, attempt={}, path={}", bytes->size(),
                  attempt, path.string());
      co_return std::move(*bytes);
    }
    if (!bytes.error().is_transient() || attempt == kReadAttempts) {
      co_return std::unexpected(GdtError::FileError{std::move(bytes.error())});
    }
    TAVIO_WARN(kGdtReaderTarget, "Read attempt failed, attempt={}/{}, error={}, delay={}, path={}", attempt,
               kReadAttempts, bytes.error().kind_description(), format_duration(delay),
               redact_path(path));
    co_await runtime::sleep(delay);
    delay *= 2;
  }
}

}  // namespace

boost::asio::awaitable<std::expected<GdtRecord, GdtError>> read_and_parse_gdt(
    FileSystem& fs, const std::filesystem::path& path) {
  auto bytes = co_await read_with_retries(fs, path);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  DecodedGdt decoded = decode_gdt_file(*bytes);
  co_return parse_gdt_text(decoded.text, decoded.form);
}

boost::asio::awaitable<std::expected<GdtRecord, GdtError>> parse_gdt_file(
    FileSystem& fs, const std::filesystem::path& path) {
  TAVIO_DEBUG(kGdtReaderTarget, "Parsing GDT file, path={}", path.string());
  // Failures of the wait and the lock end the call without the parse-failure report.
  auto stable = co_await wait_for_stable_file(fs, path);
  // The timeout text holds the full path; returning here keeps it out of the warning and the
  // breadcrumb below.
  if (!stable) co_return std::unexpected(std::move(stable.error()));
  auto lock = co_await acquire_read_lock(fs, path);
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  auto record = co_await read_and_parse_gdt(fs, path);
  // Released before the result is looked at, so a failed read or parse frees the lock as well.
  co_await lock->release();

  const std::string redacted = redact_path(path);
  if (!record) {
    const std::string error = record.error().display();
    TAVIO_WARN(kGdtReaderTarget, "GDT parse failed, path={}, error={}", redacted, error);
    add_breadcrumb("gdt.parser", log::Level::warn,
                   fmt::format("GDT file parse failed {}: {}", redacted, error));
    co_return record;
  }
  TAVIO_INFO(kGdtReaderTarget, "GDT file parsed, path={}, record_type={}, sender={}, fields={}", redacted,
             record->record_type, record->sender, record->field_count());
  co_return record;
}

}  // namespace tavio::gdt
