#include "app/quorvelle/bulk_download/probe.h"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "plugins/quorvelle/protocol/chunked.h"

namespace tavio::app::quorvelle {

namespace {

constexpr const char* kProbeTarget = "app::quorvelle::bulk_download::probe";

bool is_hidden_name(std::string_view name) { return name.empty() || name.front() == '.'; }

void add_saturating(std::uint32_t& count, std::uint64_t more) {
  const std::uint64_t sum = static_cast<std::uint64_t>(count) + more;
  count = sum > std::numeric_limits<std::uint32_t>::max()
              ? std::numeric_limits<std::uint32_t>::max()
              : static_cast<std::uint32_t>(sum);
}

boost::asio::awaitable<void> count_whole_files(DeviceFileTransfer& transfer,
                                               const std::vector<std::string>& dirs,
                                               ProbeOutcome& outcome) {
  for (const auto& dir : dirs) {
    if (is_hidden_name(dir)) continue;
    auto files = co_await transfer.list_files(dir);
    if (!files) {
      TAVIO_WARN(kProbeTarget,
                 "[bulk_download_probe] list_files failed for '{}': {} \u2014 skipping "
                 "(best-effort)",
                 dir, files.error().display());
      outcome.fully_listed = false;
      continue;
    }
    std::uint64_t visible = 0;
    for (const auto& file : *files) {
      if (!is_hidden_name(file.filename)) ++visible;
    }
    add_saturating(outcome.count, visible);
  }
}

// True when the session holds a chunk that is not hidden; a failed listing marks the outcome.
boost::asio::awaitable<bool> session_has_chunk(DeviceFileTransfer& transfer,
                                               const std::string& date, const std::string& id,
                                               ProbeOutcome& outcome) {
  auto chunks = co_await transfer.list_chunks(date, id);
  if (!chunks) {
    TAVIO_WARN(kProbeTarget,
               "[bulk_download_probe] list_chunked_chunks failed for '{}/sess_{}': {} \u2014 "
               "skipping (best-effort)",
               date, id, chunks.error().display());
    outcome.fully_listed = false;
    co_return false;
  }
  for (const auto& chunk : *chunks) {
    if (!is_hidden_name(chunk.file)) co_return true;
  }
  co_return false;
}

boost::asio::awaitable<void> count_chunked_sessions(DeviceFileTransfer& transfer,
                                                    TransferTransport transport,
                                                    const std::vector<std::string>& dirs,
                                                    ProbeOutcome& outcome) {
  for (const auto& dir : dirs) {
    if (is_hidden_name(dir) || !tavio::quorvelle::protocol::is_valid_date_dir(dir)) continue;
    auto sessions = co_await transfer.list_sessions(dir);
    if (!sessions) {
      const auto kind = sessions.error().kind();
      const bool unsupported = kind == TransferError::Kind::chunked_unsupported ||
                               kind == TransferError::Kind::chunked_list_timeout;
      // Older Bluetooth LE firmware has no session listing (or never answers it): the recorder
      // then holds no chunked sessions, and asking the next folder would only wait again.
      if (unsupported && transport == TransferTransport::Ble) {
        TAVIO_INFO(kProbeTarget,
                   "[bulk_download_probe] chunked LIST_SESS unsupported for '{}': {} \u2014 "
                   "treating as no chunked sessions and stopping chunked probe",
                   dir, sessions.error().display());
        co_return;
      }
      TAVIO_WARN(kProbeTarget,
                 "[bulk_download_probe] list_chunked_sessions failed for '{}': {} \u2014 "
                 "skipping (best-effort)",
                 dir, sessions.error().display());
      outcome.fully_listed = false;
      continue;
    }
    if (!*sessions) continue;  // this link has no chunked listing
    for (const auto& id : **sessions) {
      if (co_await session_has_chunk(transfer, dir, id, outcome)) add_saturating(outcome.count, 1);
    }
  }
}

}  // namespace

std::string ProbeError::debug() const {
  const char* name = kind == Kind::TransportCreate ? "TransportCreate" : "ListDirectories";
  return std::string(name) + "(" + debug_quoted(text) + ")";
}

boost::asio::awaitable<std::expected<ProbeOutcome, ProbeError>> probe_device_recordings(
    TransportSelection selection) {
  auto opened = co_await selection.opener->open();
  if (!opened) {
    co_return std::unexpected(
        ProbeError{ProbeError::Kind::TransportCreate, opened.error().display()});
  }
  auto transfer = std::move(*opened);
  auto dirs = co_await transfer->list_dirs();
  if (!dirs) {
    co_return std::unexpected(
        ProbeError{ProbeError::Kind::ListDirectories, dirs.error().display()});
  }
  ProbeOutcome outcome;
  co_await count_whole_files(*transfer, *dirs, outcome);
  if (outcome.count > 0) co_return outcome;
  co_await count_chunked_sessions(*transfer, selection.transport, *dirs, outcome);
  co_return outcome;
}

}  // namespace tavio::app::quorvelle
