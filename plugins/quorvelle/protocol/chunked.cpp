#include "plugins/quorvelle/protocol/chunked.h"

#include <array>

#include "plugins/quorvelle/protocol/number_text.h"
#include "plugins/quorvelle/protocol/text_protocol.h"

namespace tavio::quorvelle::protocol {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

using Reply = ChunkedReply;

Reply parse_error(ChunkedParseError kind) { return Reply{Reply::ParseError{kind}}; }

struct ReplyKind {
  std::string_view word;
  enum Id { SessSum, Sess, ChunkSum, Chunk, UChunk, Crc, DSess } id;
};

// Longer words first where one is the other's prefix, so "SESS_SUM&" is not read as "SESS".
constexpr std::array<ReplyKind, 7> kKinds{{{"SESS_SUM", ReplyKind::SessSum},
                                           {"SESS", ReplyKind::Sess},
                                           {"CHUNK_SUM", ReplyKind::ChunkSum},
                                           {"CHUNK", ReplyKind::Chunk},
                                           {"U_CHUNK", ReplyKind::UChunk},
                                           {"CRC", ReplyKind::Crc},
                                           {"D_SESS", ReplyKind::DSess}}};

Reply parse_sess(const std::vector<std::string_view>& f) {
  if (f.size() < 2) return parse_error(ChunkedParseError::MissingField);
  if (!is_valid_date_dir(f[0]) || !is_valid_sess_id(f[1])) return parse_error(ChunkedParseError::BadField);
  return Reply{Reply::Sess{std::string(f[0]), std::string(f[1])}};
}

Reply parse_sess_sum(const std::vector<std::string_view>& f) {
  if (f.size() < 3) return parse_error(ChunkedParseError::MissingField);
  if (!is_valid_date_dir(f[0])) return parse_error(ChunkedParseError::BadField);
  const auto count = parse_unsigned<std::uint32_t>(f[1]);
  if (!count) return parse_error(ChunkedParseError::BadField);
  const auto total = parse_unsigned<std::uint64_t>(f[2]);
  if (!total) return parse_error(ChunkedParseError::BadField);
  return Reply{Reply::SessSum{std::string(f[0]), *count, *total}};
}

Reply parse_chunk(const std::vector<std::string_view>& f) {
  if (f.size() < 4) return parse_error(ChunkedParseError::MissingField);
  if (!is_valid_date_dir(f[0]) || !is_valid_sess_id(f[1]) || !is_valid_chunk_filename(f[2])) {
    return parse_error(ChunkedParseError::BadField);
  }
  const auto size = parse_unsigned<std::uint64_t>(f[3]);
  if (!size) return parse_error(ChunkedParseError::BadField);
  return Reply{Reply::Chunk{std::string(f[0]), std::string(f[1]), std::string(f[2]), *size}};
}

Reply parse_chunk_sum(const std::vector<std::string_view>& f) {
  if (f.size() < 4) return parse_error(ChunkedParseError::MissingField);
  if (!is_valid_date_dir(f[0]) || !is_valid_sess_id(f[1])) return parse_error(ChunkedParseError::BadField);
  const auto count = parse_unsigned<std::uint32_t>(f[2]);
  if (!count) return parse_error(ChunkedParseError::BadField);
  const auto total = parse_unsigned<std::uint64_t>(f[3]);
  if (!total) return parse_error(ChunkedParseError::BadField);
  return Reply{Reply::ChunkSum{std::string(f[0]), std::string(f[1]), *count, *total}};
}

}  // namespace

bool is_valid_date_dir(std::string_view t) {
  return t.size() == 10 && all_digits(t.substr(0, 4)) && t[4] == '-' && all_digits(t.substr(5, 2)) &&
         t[7] == '-' && all_digits(t.substr(8, 2));
}

bool is_valid_sess_id(std::string_view t) {
  return t.size() == 15 && all_digits(t.substr(0, 8)) && t[8] == '_' && all_digits(t.substr(9, 6));
}

bool is_valid_chunk_filename(std::string_view t) {
  if (t.size() < 6 || !all_digits(t.substr(0, 6))) return false;
  const auto suffix = t.substr(6);
  return suffix == ".mp3" || suffix == ".mp3.enc";
}

bool is_crc_hex8(std::string_view t) {
  if (t.size() != 8) return false;
  for (const char c : t) {
    if (!is_hex(c)) return false;
  }
  return true;
}

std::string_view chunked_command_error_code(ChunkedCommandError error) {
  switch (error) {
    case ChunkedCommandError::BadDate: return "CHUNKED_BAD_DATE";
    case ChunkedCommandError::BadSessId: return "CHUNKED_BAD_SESS_ID";
    case ChunkedCommandError::BadChunkFilename: return "CHUNKED_BAD_CHUNK_FILENAME";
  }
  return "CHUNKED_BAD_DATE";
}

ChunkedCommand build_list_sess_command(std::string_view date) {
  if (!is_valid_date_dir(date)) return std::unexpected(ChunkedCommandError::BadDate);
  return "APP&LIST_SESS&" + std::string(date);
}

ChunkedCommand build_list_chunk_command(std::string_view date, std::string_view sess) {
  if (!is_valid_date_dir(date)) return std::unexpected(ChunkedCommandError::BadDate);
  if (!is_valid_sess_id(sess)) return std::unexpected(ChunkedCommandError::BadSessId);
  return "APP&LIST_CHUNK&" + std::string(date) + "&" + std::string(sess);
}

ChunkedCommand build_u_chunk_command(std::string_view date, std::string_view sess,
                                     std::string_view file) {
  if (!is_valid_date_dir(date)) return std::unexpected(ChunkedCommandError::BadDate);
  if (!is_valid_sess_id(sess)) return std::unexpected(ChunkedCommandError::BadSessId);
  if (!is_valid_chunk_filename(file)) return std::unexpected(ChunkedCommandError::BadChunkFilename);
  return "APP&U_CHUNK&" + std::string(date) + "&" + std::string(sess) + "&" + std::string(file);
}

ChunkedCommand build_d_sess_command(std::string_view date, std::string_view sess) {
  if (!is_valid_date_dir(date)) return std::unexpected(ChunkedCommandError::BadDate);
  if (!is_valid_sess_id(sess)) return std::unexpected(ChunkedCommandError::BadSessId);
  return "APP&D_SESS&" + std::string(date) + "&" + std::string(sess);
}

ChunkedReply parse_u_chunk_reply(std::string_view tail) {
  if (tail == "ERR") return Reply{Reply::UChunk{std::nullopt}};
  const auto length = parse_unsigned<std::uint64_t>(tail);
  if (!length) return parse_error(ChunkedParseError::BadField);
  return Reply{Reply::UChunk{*length}};
}

ChunkedReply parse_d_sess_reply(std::string_view tail) {
  const auto f = split_fields(tail);
  if (f.size() != 3) return parse_error(ChunkedParseError::MissingField);
  if (f[0] != "OK" && f[0] != "ERR") return parse_error(ChunkedParseError::BadStatus);
  if (!is_valid_date_dir(f[1]) || !is_valid_sess_id(f[2])) return parse_error(ChunkedParseError::BadField);
  return Reply{Reply::DSess{std::string(f[1]), std::string(f[2]), f[0] == "OK"}};
}

ChunkedReply parse_chunked_reply(std::string_view text) {
  constexpr std::string_view kPrefix = "MCU&";
  if (text.size() < kPrefix.size() || !text.starts_with(kPrefix)) return Reply{};
  const auto rest = text.substr(kPrefix.size());
  for (const ReplyKind& kind : kKinds) {
    if (!rest.starts_with(kind.word) || rest.size() <= kind.word.size() ||
        rest[kind.word.size()] != '&') {
      continue;
    }
    const auto tail = rest.substr(kind.word.size() + 1);
    switch (kind.id) {
      case ReplyKind::SessSum:
        return parse_sess_sum(split_fields(tail));
      case ReplyKind::Sess:
        return parse_sess(split_fields(tail));
      case ReplyKind::ChunkSum:
        return parse_chunk_sum(split_fields(tail));
      case ReplyKind::Chunk:
        return parse_chunk(split_fields(tail));
      case ReplyKind::UChunk:
        return parse_u_chunk_reply(tail);
      case ReplyKind::Crc:
        if (!is_crc_hex8(tail)) return parse_error(ChunkedParseError::BadField);
        return Reply{Reply::Crc{std::string(tail)}};
      case ReplyKind::DSess:
        return parse_d_sess_reply(tail);
    }
  }
  return Reply{};
}

bool has_mp3_enc_suffix(const ChunkInfo& chunk) {
  return chunk.file.size() >= 8 && std::string_view(chunk.file).ends_with(".mp3.enc");
}

std::optional<std::uint32_t> chunk_index_from_filename(const ChunkInfo& chunk) {
  if (!is_valid_chunk_filename(chunk.file)) return std::nullopt;
  return parse_unsigned<std::uint32_t>(std::string_view(chunk.file).substr(0, 6));
}

std::vector<std::string> parse_sess_id(std::string_view t) {
  if (!is_valid_sess_id(t)) return {std::string(t)};
  std::string compact = std::string(t.substr(0, 8)) + std::string(t.substr(9, 6));
  std::string display = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" +
                        std::string(t.substr(6, 2)) + "_" + std::string(t.substr(9, 2)) + "-" +
                        std::string(t.substr(11, 2)) + "-" + std::string(t.substr(13, 2));
  return {std::string(t), std::move(compact), std::move(display)};
}

}  // namespace tavio::quorvelle::protocol
