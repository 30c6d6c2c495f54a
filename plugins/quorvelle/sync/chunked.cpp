/*
 * Runs the recorder's chunked file exchanges over one Bluetooth link. Each exchange builds its
 * command, lets start_exchange open the feed and send it, then reads notifications until its
 * closing reply, an error or a deadline. The two listings share one reply reader; the fetch also
 * collects raw audio from a second characteristic. No state outlives an exchange except what it
 * returns, and a fetched chunk stays unverified until it goes through check_fetched_chunk.
 */
#include "plugins/quorvelle/sync/chunked.h"

#include <algorithm>

#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/protocol/chunk_check.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "runtime/time.h"

namespace tavio::quorvelle::sync {
namespace {

using ErrorKind = QuorvelleError::Kind;
using Reply = protocol::ChunkedReply;
constexpr std::string_view kChunkedTarget = "quorvelle::sync::chunked";

// The code becomes the error's text, so callers can tell the protocol failures apart by it.
QuorvelleError chunked_protocol(std::string_view code) {
  return QuorvelleError::with_text(ErrorKind::ChunkedProtocol, std::string(code));
}
QuorvelleError parse_failure() { return chunked_protocol("CHUNKED_PARSE_ERROR"); }

// Opens the feed, then writes the command, so every reply that follows reaches the exchange.
// A command that breaks a name rule ends the exchange before anything is opened or sent.
AsyncResult<ExchangeStream> start_exchange(ble::Transport& transport, protocol::ChunkedCommand command) {
  if (!command) co_return std::unexpected(chunked_protocol(chunked_command_error_code(command.error())));
  auto stream = co_await transport.notifications();
  if (!stream) co_return std::unexpected(stream.error());
  ExchangeStream feed = open_notification_stream(std::move(*stream));
  // If the write fails, the feed is a local of this coroutine and is destroyed with it; no
  // exchange is left half open.
  auto written = co_await transport.send_command(std::move(*command));
  if (!written) co_return std::unexpected(written.error());
  co_return feed;
}

// Parsing a constant should not fail; if it does, the exchange ends with an internal error instead
// of matching against a wrong characteristic.
ble::Result<ble::Uuid> command_notify_uuid() {
  const auto uuid = ble::Uuid::parse(protocol::kCommandNotifyUuid);
  if (!uuid) return std::unexpected(QuorvelleError::internal("INVALID_CMD_NOTIFY_UUID"));
  return *uuid;
}

ble::Result<ble::Uuid> audio_notify_uuid() {
  const auto uuid = ble::Uuid::parse(protocol::kAudioNotifyUuid);
  if (!uuid) return std::unexpected(QuorvelleError::internal("INVALID_AUDIO_NOTIFY_UUID"));
  return *uuid;
}

// The next chunked reply of a listing: every wait ends at the silence limit or the overall
// limit, whichever comes first; the stream's end and a malformed reply end the listing.
AsyncResult<Reply> next_listing_reply(ExchangeStream& feed, const ble::Uuid& cmd_uuid,
                                      runtime::TimePoint overall, runtime::Duration silence,
                                      std::string_view timeout_code, std::string_view closed_code) {
  for (;;) {
    // The silence limit restarts on each pass, even after a notification that is then ignored,
    // while `overall` stays fixed. With 2 s and 60 s, a wait begun 59 s into the listing ends at
    // 60 s, not 61 s. The saturating sum keeps a huge limit from overflowing.
    const auto deadline = std::min(runtime::saturating_add(runtime::now(), silence), overall);
    auto next = co_await feed.next(deadline);
    if (std::holds_alternative<DeadlinePassed>(next)) {
      co_return std::unexpected(QuorvelleError::chunked_transport(std::string(timeout_code)));
    }
    // A listing cut off by the end of the link is not the device's whole list.
    if (std::holds_alternative<StreamEnded>(next)) {
      co_return std::unexpected(QuorvelleError::chunked_transport(std::string(closed_code)));
    }
    const auto text = command_notification_text(cmd_uuid, std::get<GattNotification>(next));
    if (!text) continue;
    Reply reply = protocol::parse_chunked_reply(*text);
    // A malformed reply ends the listing whatever date it was meant for; an ordinary device text
    // that is not part of the chunked protocol is passed over.
    if (reply.as<Reply::ParseError>()) co_return std::unexpected(parse_failure());
    if (!reply.as<Reply::NotChunked>()) co_return reply;
  }
}

}  // namespace

std::optional<std::string> command_notification_text(const ble::Uuid& command_notify,
                                                     const ble::GattNotification& notification) {
  // The characteristic is checked first, so audio bytes are never tried as text.
  if (notification.uuid != command_notify) return std::nullopt;
  return protocol::decode_device_text(notification.value);
}

// Date and limits are taken by value because the coroutine still reads them after it has been
// suspended; a reference could dangle by then.
AsyncResult<std::vector<std::string>> list_sessions(ble::Transport& transport, std::string date,
                                                    ChunkedLimits limits) {
  auto command = protocol::build_list_sess_command(date);
  auto opened = co_await start_exchange(transport, std::move(command));
  if (!opened) co_return std::unexpected(opened.error());
  ExchangeStream feed = std::move(*opened);
  const auto cmd_uuid = command_notify_uuid();
  if (!cmd_uuid) co_return std::unexpected(cmd_uuid.error());

  std::vector<std::string> sessions;
  std::optional<std::uint32_t> reported;
  // The overall limit starts after the command has been written, so the time spent opening the
  // feed does not count against it.
  const runtime::TimePoint overall = runtime::saturating_add(runtime::now(), limits.list_overall);
  while (!reported) {
    auto reply = co_await next_listing_reply(feed, *cmd_uuid, overall, limits.list_silence,
                                             "CHUNKED_LIST_SESSIONS_TIMEOUT", "CHUNKED_LIST_SESSIONS_STREAM_CLOSED");
    if (!reply) co_return std::unexpected(reply.error());
    // Replies for another date are skipped, such as late ones from an earlier listing. They still
    // renew the silence limit.
    if (const auto* sess = reply->as<Reply::Sess>(); sess && sess->date == date) {
      // A session announced twice is kept once, at its first position.
      if (std::find(sessions.begin(), sessions.end(), sess->sess) == sessions.end()) {
        sessions.push_back(sess->sess);
      }
    } else if (const auto* sum = reply->as<Reply::SessSum>(); sum && sum->date == date) {
      // The summary alone ends the loop. A count of 0 with no sessions before it gives an empty
      // list, not an error.
      reported = sum->count;
    }
  }
  // A mismatch is logged, not failed. As repeats were dropped, a recorder that reports 3 after
  // sending one id twice is noted as 3 against 2, and the two sessions are returned.
  if (*reported != sessions.size()) {
    TAVIO_WARN(kChunkedTarget,
               "[quorvelle] list_sessions count mismatch for {}: reported={} collected={}", date,
               *reported, sessions.size());
  }
  co_return sessions;
}

AsyncResult<std::vector<ChunkInfo>> list_chunks(ble::Transport& transport, std::string date,
                                                std::string sess, ChunkedLimits limits) {
  auto command = protocol::build_list_chunk_command(date, sess);
  auto opened = co_await start_exchange(transport, std::move(command));
  if (!opened) co_return std::unexpected(opened.error());
  ExchangeStream feed = std::move(*opened);
  const auto cmd_uuid = command_notify_uuid();
  if (!cmd_uuid) co_return std::unexpected(cmd_uuid.error());

  std::vector<ChunkInfo> chunks;
  std::optional<std::uint32_t> reported;
  const runtime::TimePoint overall = runtime::saturating_add(runtime::now(), limits.list_overall);
  while (!reported) {
    auto reply = co_await next_listing_reply(feed, *cmd_uuid, overall, limits.list_silence,
                                             "CHUNKED_LIST_CHUNKS_TIMEOUT", "CHUNKED_LIST_CHUNKS_STREAM_CLOSED");
    if (!reply) co_return std::unexpected(reply.error());
    // Both date and session must match. The reply is a local of this pass, so the chunk can be
    // moved out of it.
    if (auto* chunk = std::get_if<Reply::Chunk>(&reply->value); chunk && chunk->date == date && chunk->sess == sess) {
      chunks.push_back(std::move(*chunk));
    } else if (const auto* sum = reply->as<Reply::ChunkSum>(); sum && sum->date == date && sum->sess == sess) {
      reported = sum->count;
    }
  }
  // Repeated chunks were kept, so they count here, unlike in list_sessions. The collected list is
  // returned either way.
  if (*reported != chunks.size()) {
    TAVIO_WARN(kChunkedTarget,
               "[quorvelle] list_chunks count mismatch for {}/{}: reported={} collected={}", date,
               sess, *reported, chunks.size());
  }
  co_return chunks;
}

AsyncResult<FetchedChunk> fetch_chunk(ble::Transport& transport, std::string date, std::string sess,
                                      std::string file, ChunkedLimits limits) {
  auto command = protocol::build_u_chunk_command(date, sess, file);
  auto opened = co_await start_exchange(transport, std::move(command));
  if (!opened) co_return std::unexpected(opened.error());
  ExchangeStream feed = std::move(*opened);
  // One deadline for the whole fetch: arriving bytes do not extend it, and there is no separate
  // silence limit.
  const runtime::TimePoint deadline = runtime::saturating_add(runtime::now(), limits.fetch_overall);
  const auto cmd_uuid = command_notify_uuid();
  if (!cmd_uuid) co_return std::unexpected(cmd_uuid.error());
  const auto audio_uuid = audio_notify_uuid();
  if (!audio_uuid) co_return std::unexpected(audio_uuid.error());

  std::vector<std::uint8_t> buffer;
  std::optional<std::uint64_t> announced;
  std::optional<std::string> crc;
  // False while no length has been announced; then the CRC text alone completes the fetch.
  const auto short_of_length = [&] { return announced && buffer.size() < *announced; };
  // The CRC text and the audio come on different characteristics, so the CRC may overtake the last
  // bytes. With 1000 bytes announced and 900 received when it arrives, the loop goes on until the
  // other 100 are in.
  while (!crc || short_of_length()) {
    auto next = co_await feed.next(deadline);
    const bool passed = std::holds_alternative<DeadlinePassed>(next);
    // Has to come before the general end-of-stream case: a feed that ended after losing
    // notifications is reported as an interrupted download with its byte count, not as a plain
    // closed stream.
    if (std::holds_alternative<StreamEnded>(next) && feed.lost() > 0) {
      TAVIO_WARN(kChunkedTarget, "[quorvelle] chunk {} lost {} notifications: received={}",
                 redacted_file_name(file), feed.lost(), buffer.size());
      co_return std::unexpected(QuorvelleError::download_interrupted(
          announced, buffer.size(), std::to_string(feed.lost()) + " notifications lost"));
    }
    if (passed || std::holds_alternative<StreamEnded>(next)) {
      if (!crc) {
        co_return std::unexpected(QuorvelleError::chunked_transport(
            passed ? "CHUNKED_DOWNLOAD_CHUNK_TIMEOUT" : "CHUNKED_DOWNLOAD_STREAM_CLOSED"));
      }
      // Dereferencing `announced` is valid here: with the CRC in hand, the loop can still be
      // running only because an announced length has not been reached.
      TAVIO_WARN(kChunkedTarget, "[quorvelle] chunk {} {} after CRC: {}/{}",
                 redacted_file_name(file), passed ? "short read" : "stream closed", buffer.size(),
                 *announced);
      co_return std::unexpected(QuorvelleError::chunked_transport("CHUNKED_DOWNLOAD_SHORT_READ"));
    }
    auto& notification = std::get<GattNotification>(next);
    // Audio notifications carry no chunk name, so they are appended in order of arrival. This is
    // why two fetches on one link would mix their bytes.
    if (notification.uuid == *audio_uuid) {
      buffer.insert(buffer.end(), notification.value.begin(), notification.value.end());
      continue;
    }
    const auto text = command_notification_text(*cmd_uuid, notification);
    if (!text) continue;
    Reply reply = protocol::parse_chunked_reply(*text);
    if (reply.as<Reply::ParseError>()) co_return std::unexpected(parse_failure());
    if (const auto* length = reply.as<Reply::UChunk>()) {
      if (length->refused()) {
        TAVIO_WARN(kChunkedTarget, "[quorvelle] device returned U_CHUNK&ERR for {}/{}/{}", date,
                   sess, redacted_file_name(file));
        // A refusal ends the fetch at once instead of waiting for the deadline.
        co_return std::unexpected(QuorvelleError::chunked_transport("CHUNKED_DOWNLOAD_CHUNK_ERR"));
      }
      announced = *length->length;
      // The announcement is the device's word, not yet bytes: reserve no more than the
      // largest file the link may carry.
      buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*announced, 524'288'000)));
    } else if (auto* check = std::get_if<Reply::Crc>(&reply.value)) {
      // Kept as text; it is compared with the bytes only in check_fetched_chunk.
      crc = std::move(check->text);
    }
  }
  // The last notification may run past the announced length: 1020 bytes received for 1000
  // announced are cut to 1000, and the CRC is later checked over those.
  if (announced && buffer.size() > *announced) buffer.resize(static_cast<std::size_t>(*announced));
  // The loop cannot end without a CRC text, so the dereference is valid.
  co_return FetchedChunk{std::move(file), std::move(buffer), std::move(*crc)};
}

ble::Result<std::vector<std::uint8_t>> check_fetched_chunk(const FetchedChunk& chunk,
                                                           const protocol::RecordingKey* key) {
  // The suffix test takes a listing entry, so one is made with just the file name filled in.
  protocol::ChunkInfo listed;
  listed.file = chunk.file;
  // Decryption needs both a key and the encrypted suffix. Without a key, an encrypted chunk goes
  // down the CRC-only path and comes back still encrypted.
  const protocol::ChunkRecord record{.idx = chunk.file,
                                     .data = chunk.bytes,
                                     .crc_text = chunk.crc_text,
                                     .encrypted = key != nullptr && protocol::has_mp3_enc_suffix(listed)};
  std::optional<protocol::ChunkError> failure;
  if (record.encrypted) {
    auto plain = protocol::decrypt_chunk(*key, record);
    if (plain) return std::move(*plain);
    failure = plain.error();
  } else {
    auto checked = protocol::parse_crc_hex(record);
    // The check's own result is not used beyond success; the caller gets a copy of the received
    // bytes.
    if (checked) return chunk.bytes;
    failure = checked.error();
  }
  // Both successful paths have returned by now, so `failure` is set.
  const auto& error = *failure;
  // A CRC mismatch keeps the expected and actual values. Any other failure becomes a decryption
  // failure, even when it came from the path that does not decrypt.
  if (error.kind == protocol::ChunkError::Kind::CrcMismatch) {
    return std::unexpected(QuorvelleError::chunk_crc_mismatch(error.idx, error.expected, error.actual));
  }
  return std::unexpected(QuorvelleError::chunk_decrypt_failed(error.idx, error.reason));
}

AsyncResult<void> delete_session_exchange(ble::Transport& transport, std::string date,
                                          std::string sess, ChunkedLimits limits) {
  auto command = protocol::build_d_sess_command(date, sess);
  auto opened = co_await start_exchange(transport, std::move(command));
  if (!opened) co_return std::unexpected(opened.error());
  ExchangeStream feed = std::move(*opened);
  // A single limit covers the whole wait; unrelated notifications do not renew it.
  const runtime::TimePoint deadline = runtime::saturating_add(runtime::now(), limits.delete_overall);
  const auto cmd_uuid = command_notify_uuid();
  if (!cmd_uuid) co_return std::unexpected(cmd_uuid.error());
  for (;;) {
    auto next = co_await feed.next(deadline);
    if (std::holds_alternative<DeadlinePassed>(next)) {
      co_return std::unexpected(QuorvelleError::chunked_transport("CHUNKED_DELETE_SESSION_TIMEOUT"));
    }
    if (std::holds_alternative<StreamEnded>(next)) {
      co_return std::unexpected(QuorvelleError::chunked_transport("CHUNKED_DELETE_SESSION_STREAM_CLOSED"));
    }
    const auto text = command_notification_text(*cmd_uuid, std::get<GattNotification>(next));
    if (!text) continue;
    const Reply reply = protocol::parse_chunked_reply(*text);
    if (reply.as<Reply::ParseError>()) co_return std::unexpected(parse_failure());
    const auto* answer = reply.as<Reply::DSess>();
    // An answer about another session must not settle this one, so the wait goes on until the date
    // and session both match.
    if (!answer || answer->date != date || answer->sess != sess) continue;
    if (answer->ok) co_return ble::Result<void>{};
    // The recorder answered, but refused; callers can tell this from a timeout or a closed stream,
    // where the outcome of the deletion is unknown.
    co_return std::unexpected(QuorvelleError::delete_session_refused(date, sess));
  }
}

}  // namespace tavio::quorvelle::sync
