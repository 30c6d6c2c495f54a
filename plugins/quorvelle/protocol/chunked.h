#pragma once
// The chunked file protocol's grammar: the name rules of date folders, session ids, chunk files
// and CRC fields, the command builders that enforce them, and the parser that turns one reply
// text into a typed ChunkedReply. All tests work on bytes and accept ASCII only; digit ranges
// are not checked (a month 99 passes).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavio::quorvelle::protocol {

bool is_valid_date_dir(std::string_view text);
bool is_valid_sess_id(std::string_view text);
bool is_valid_chunk_filename(std::string_view text);
bool is_crc_hex8(std::string_view text);

enum class ChunkedCommandError : std::uint8_t { BadDate, BadSessId, BadChunkFilename };
// "CHUNKED_BAD_DATE", "CHUNKED_BAD_SESS_ID", "CHUNKED_BAD_CHUNK_FILENAME".
std::string_view chunked_command_error_code(ChunkedCommandError error);

using ChunkedCommand = std::expected<std::string, ChunkedCommandError>;
// Arguments are tested in order; the first bad one decides the error.
ChunkedCommand build_list_sess_command(std::string_view date);
ChunkedCommand build_list_chunk_command(std::string_view date, std::string_view sess);
ChunkedCommand build_u_chunk_command(std::string_view date, std::string_view sess,
                                     std::string_view file);
ChunkedCommand build_d_sess_command(std::string_view date, std::string_view sess);

enum class ChunkedParseError : std::uint8_t { MissingField, BadField, BadStatus };

struct ChunkedReply {
  struct NotChunked {
    friend bool operator==(const NotChunked&, const NotChunked&) = default;
  };
  struct Sess {
    std::string date;
    std::string sess;
    friend bool operator==(const Sess&, const Sess&) = default;
  };
  struct SessSum {
    std::string date;
    std::uint32_t count = 0;
    std::uint64_t total = 0;
    friend bool operator==(const SessSum&, const SessSum&) = default;
  };
  struct Chunk {
    std::string date;
    std::string sess;
    std::string file;
    std::uint64_t size = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
  };
  struct ChunkSum {
    std::string date;
    std::string sess;
    std::uint32_t count = 0;
    std::uint64_t total = 0;
    friend bool operator==(const ChunkSum&, const ChunkSum&) = default;
  };
  // The announced length, or none for the refusal ("MCU&U_CHUNK&ERR").
  struct UChunk {
    std::optional<std::uint64_t> length;
    bool refused() const { return !length; }
    friend bool operator==(const UChunk&, const UChunk&) = default;
  };
  // The eight hexadecimal characters as received (case kept).
  struct Crc {
    std::string text;
    friend bool operator==(const Crc&, const Crc&) = default;
  };
  struct DSess {
    std::string date;
    std::string sess;
    bool ok = false;
    friend bool operator==(const DSess&, const DSess&) = default;
  };
  struct ParseError {
    ChunkedParseError kind = ChunkedParseError::BadField;
    friend bool operator==(const ParseError&, const ParseError&) = default;
  };

  using Value = std::variant<NotChunked, Sess, SessSum, Chunk, ChunkSum, UChunk, Crc, DSess, ParseError>;
  Value value;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const ChunkedReply&, const ChunkedReply&) = default;
};

// One listed chunk of a session, as the recorder reported it.
using ChunkInfo = ChunkedReply::Chunk;

// Never fails: any text that is not a known "MCU&" reply is NotChunked.
ChunkedReply parse_chunked_reply(std::string_view text);
// The part behind "MCU&U_CHUNK&" and behind "MCU&D_SESS&".
ChunkedReply parse_u_chunk_reply(std::string_view tail);
ChunkedReply parse_d_sess_reply(std::string_view tail);

bool has_mp3_enc_suffix(const ChunkInfo& chunk);
// The six digits of a chunk file name; none for any other name.
std::optional<std::uint32_t> chunk_index_from_filename(const ChunkInfo& chunk);
// The forms a session may be filed under: the id, YYYYMMDDHHMMSS and YYYY-MM-DD_HH-MM-SS for a
// valid id; the text alone otherwise.
std::vector<std::string> parse_sess_id(std::string_view text);

}  // namespace tavio::quorvelle::protocol
