#pragma once
// The chunked file protocol's exchanges on the live recorder link: list the sessions of a date,
// list the chunks of a session, fetch one chunk with its CRC text, delete a session. Each
// exchange opens its own notification feed before it writes its command, recognises its replies
// by kind, date and session, and stops its feed when it ends. Every wait is bounded twice: by
// the exchange's silence limit and by an overall limit that no notification renews.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "plugins/quorvelle/protocol/chunked.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "runtime/clock.h"

namespace tavio::quorvelle::sync {

using ble::AsyncResult;
using protocol::ChunkInfo;

// The reply text of a command-notify notification: valid UTF-8, trimmed, at least 4 bytes,
// beginning "MCU&" or "APP&"; none for anything else or another characteristic.
std::optional<std::string> command_notification_text(const ble::Uuid& command_notify,
                                                     const ble::GattNotification& notification);

struct ChunkedLimits {
  runtime::Duration list_silence = std::chrono::seconds(2);
  runtime::Duration list_overall = std::chrono::seconds(60);
  runtime::Duration fetch_overall = std::chrono::seconds(60);
  runtime::Duration delete_overall = std::chrono::seconds(30);
};

// Distinct session ids of `date`, in order of arrival.
AsyncResult<std::vector<std::string>> list_sessions(ble::Transport& transport, std::string date,
                                                    ChunkedLimits limits = {});
// The chunks of one session in order of arrival, duplicates kept.
AsyncResult<std::vector<ChunkInfo>> list_chunks(ble::Transport& transport, std::string date,
                                                std::string sess, ChunkedLimits limits = {});

struct FetchedChunk {
  std::string file;
  std::vector<std::uint8_t> bytes;
  std::string crc_text;  // as the recorder sent it
};
// The chunk's bytes as received (cut to the announced length) and its CRC text; nothing is
// checked here (see check_fetched_chunk). Only one fetch may run on a link at a time.
AsyncResult<FetchedChunk> fetch_chunk(ble::Transport& transport, std::string date, std::string sess,
                                      std::string file, ChunkedLimits limits = {});

// The CRC-32 of the bytes against the CRC text (ChunkCrcMismatch), then, for a ".mp3.enc" chunk
// and a key, the decryption (ChunkDecryptFailed). Gives the chunk's audio.
ble::Result<std::vector<std::uint8_t>> check_fetched_chunk(const FetchedChunk& chunk,
                                                           const protocol::RecordingKey* key);

// Succeeds when the recorder accepts the deletion of that session.
AsyncResult<void> delete_session_exchange(ble::Transport& transport, std::string date,
                                          std::string sess, ChunkedLimits limits = {});

}  // namespace tavio::quorvelle::sync
