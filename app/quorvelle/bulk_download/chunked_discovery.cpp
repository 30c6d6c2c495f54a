/*
 * Finds the chunked sessions under the given date directories and syncs them one at a time, or
 * tells the caller to use the whole-file path instead. Listing comes first for all directories,
 * and each successful listing is also used to settle pending deletions of sessions that are gone.
 * The choice of the whole-file path is made on what was listed, before sessions of stopping live
 * recordings are dropped. What remains goes to sync_chunked_session, and the results are added up
 * in the outcome.
 */
#include "app/quorvelle/bulk_download/chunked_discovery.h"

#include <set>

#include "app/quorvelle/bulk_download/chunked_gone_sessions.h"
#include "app/quorvelle/bulk_download/chunked_session_sync.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "base/log.h"
#include "plugins/quorvelle/protocol/chunked.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kChunkedDiscoveryTarget = "app::quorvelle::bulk_download::chunked";

// The directory a session was listed under and its id; both are needed to address it on the
// recorder.
struct DiscoveredSession {
  std::string date;
  std::string sess_id;
};

// Sessions of live recordings whose online session is still stopping belong to that session.
boost::asio::awaitable<void> drop_stopping_sessions(const ChunkedPathContext& context,
                                                    std::vector<DiscoveredSession>& sessions) {
  std::vector<std::string> stopping;
  {
    auto store = co_await context.sync_state->storage.lock();
    // A live row may be kept under more than one serial, so the names are gathered for each of
    // them under a single lock.
    for (const auto serial : live_row_serials(context)) {
      auto names = store->list_stopping_live_recording_filenames(context.user_id, serial);
      if (!names) {
        TAVIO_WARN(kChunkedDiscoveryTarget,
                   "[bulk_download/chunked] list_stopping_live_recording_filenames failed: {} — "
                   "discovery will not filter in-flight stops",
                   names.error().message());
        // One failed query gives up the whole filter. Names already gathered from other serials
        // are thrown away, and discovery goes on with its full list.
        stopping.clear();
        break;
      }
      stopping.insert(stopping.end(), names->begin(), names->end());
    }
  }
  if (stopping.empty()) co_return;
  const auto before = sessions.size();
  std::erase_if(sessions, [&](const DiscoveredSession& session) {
    return sess_id_in_filenames(session.sess_id, stopping);
  });
  if (const auto removed = before - sessions.size(); removed > 0) {
    TAVIO_INFO(kChunkedDiscoveryTarget,
               "[bulk_download/chunked] Filtered {} in-flight stopping live-recording session(s) "
               "from discovery — these are owned by online_session and will be cleaned up there",
               removed);
  }
}

}  // namespace

boost::asio::awaitable<ChunkedPathOutcome> run_chunked_path(std::vector<std::string> directories,
                                                            const ChunkedPathContext& context) {
  ChunkedPathOutcome outcome;
  std::vector<DiscoveredSession> sessions;
  // Set by any listing that is answered, even with an empty list. It separates a recorder that has
  // no chunked sessions from one that could not list them.
  bool listing_succeeded = false;
  const bool ble = context.source.is_ble();
  for (const auto& name : directories) {
    if (context.cancel.is_cancelled()) {
      outcome.reason = "cancelled";
      co_return outcome;
    }
    if (!tavio::quorvelle::protocol::is_valid_date_dir(name)) {
      TAVIO_INFO(kChunkedDiscoveryTarget,
                 "[bulk_download/chunked] Skipping non-date directory '{}'", name);
      continue;
    }
    auto listed = co_await context.source.list_sessions(name);
    std::optional<std::string> error;
    if (!listed) {
      // Two layers are unpacked: a listing can fail with an error, or succeed with no value, which
      // is treated here as a recorder that does not support chunked sessions.
      error = listed.error();
    } else if (!*listed) {
      error = "CHUNKED_UNSUPPORTED";
    }
    if (!error) {
      listing_succeeded = true;
      // Must run before the loop below, which moves the ids out of the listing and leaves empty
      // strings behind.
      co_await clear_pending_deletes_of_gone_sessions(context, name, **listed);
      for (auto& id : **listed) sessions.push_back({name, std::move(id)});
      continue;
    }
    if (ble && !listing_succeeded) {
      // The first listing on the link is the probe: firmware without chunked sessions fails it.
      TAVIO_INFO(kChunkedDiscoveryTarget,
                 "[bulk_download/chunked] LIST_SESS({}) probe failed — assuming legacy firmware, "
                 "falling back to LIST_DIRS path: {}",
                 name, *error);
      outcome.legacy_fallthrough = true;
      co_return outcome;
    }
    // Reached without Bluetooth LE, or after an earlier listing has worked. Only this directory is
    // left out of the run; the next ones are still listed.
    TAVIO_WARN(kChunkedDiscoveryTarget, "[bulk_download/chunked] list_sessions({}) failed: {}",
               name, *error);
  }

  if (sessions.empty() && !directories.empty()) {
    // With no chunked session at all, whole files are all the recorder may hold: they are
    // fetched on the whole-file road even after a successful Bluetooth LE listing.
    if (!ble || listing_succeeded) {
      TAVIO_INFO(kChunkedDiscoveryTarget,
                 "[bulk_download/chunked] No chunked sessions found across {} date directories — "
                 "falling back to legacy path",
                 directories.size());
      outcome.legacy_fallthrough = true;
      co_return outcome;
    }
    // Only Bluetooth LE without a successful listing gets here. A failed first listing has already
    // returned from the loop, so no directory had a valid date name.
    if (!listing_succeeded) {
      TAVIO_INFO(kChunkedDiscoveryTarget,
                 "[bulk_download/chunked] No valid YYYY-MM-DD directories among {} entries — "
                 "falling back to legacy path",
                 directories.size());
      outcome.legacy_fallthrough = true;
      co_return outcome;
    }
  }
  // Runs after the fall-back decision on purpose of order: if three sessions were found and all
  // three are stopping, the outcome is "no_files" and not the whole-file path.
  if (!sessions.empty()) co_await drop_stopping_sessions(context, sessions);

  const auto total = static_cast<std::uint32_t>(std::min<std::size_t>(sessions.size(), UINT32_MAX));
  // Also the end for an empty directory list, which skips the fall-back block above.
  if (total == 0) {
    outcome.reason = "no_files";
    co_return outcome;
  }
  std::uint32_t index = 0;
  for (const auto& session : sessions) {
    // A cancel between sessions returns the counts reached so far along with the reason.
    if (context.cancel.is_cancelled()) {
      outcome.reason = "cancelled";
      co_return outcome;
    }
    // Raised before the call, so the first session is number 1, as the progress events expect.
    index = saturating_sum(index, std::uint32_t{1});
    const auto result =
        co_await sync_chunked_session(context, session.date, session.sess_id, index, total);
    // A skipped or failed session is counted and logged, and the loop goes on with the next one.
    // The outcome's reason stays unset when the loop runs to its end.
    switch (result.kind) {
      case ChunkedSessionOutcome::Kind::Processed:
        outcome.downloaded = saturating_sum(outcome.downloaded, std::uint32_t{1});
        break;
      case ChunkedSessionOutcome::Kind::Skipped:
        TAVIO_INFO(kChunkedDiscoveryTarget, "[bulk_download/chunked] Skipped {}/{}: {}",
                   session.date, session.sess_id, result.text);
        outcome.skipped = saturating_sum(outcome.skipped, std::uint32_t{1});
        break;
      case ChunkedSessionOutcome::Kind::Failed:
        TAVIO_WARN(kChunkedDiscoveryTarget, "[bulk_download/chunked] Failed {}/{}: {}",
                   session.date, session.sess_id, result.text);
        outcome.failed = saturating_sum(outcome.failed, std::uint32_t{1});
        break;
    }
  }
  co_return outcome;
}

}  // namespace tavio::app::quorvelle
