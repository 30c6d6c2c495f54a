#pragma once
// One chunked session of the recorder, decided from its row in the sync store: skipped when it
// is handed over already; only deleted from the recorder when that is all that is left (for the
// session itself or for a live recording of the same session); otherwise fetched, recorded as
// waiting for upload, attached to the server session it already has (its own row's, or the live
// recording's that streamed it) and handed to the session creation engine.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <set>
#include <string>

#include "app/quorvelle/bulk_download/chunk_retrieval.h"
#include "app/quorvelle/bulk_download/chunked_path.h"

namespace tavio::app::quorvelle {

// The server session and recording a session's own row carries from an earlier run, and the
// chunks that recording holds already.
struct ResumeCandidate {
  std::optional<std::string> session_id;
  std::optional<std::string> recording_id;
  std::set<std::uint64_t> answered_chunks;
};

boost::asio::awaitable<ChunkedSessionOutcome> sync_chunked_session(
    const ChunkedPathContext& context, std::string date, std::string sess_id, std::uint32_t index,
    std::uint32_t total);

// Records the fetched session as waiting for upload, announces it, attaches it and submits it.
boost::asio::awaitable<ChunkedSessionOutcome> hand_off_chunked_session(
    const ChunkedPathContext& context, const std::string& date, const std::string& sess_id,
    const ResumeCandidate& resume, RetrievedChunks retrieved);

}  // namespace tavio::app::quorvelle
