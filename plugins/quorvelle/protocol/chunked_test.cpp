// The chunked protocol's grammar: name rules, command builders and the reply parser.
#include "plugins/quorvelle/protocol/chunked.h"

#include <gtest/gtest.h>

namespace tavio::quorvelle::protocol {
namespace {

using R = ChunkedReply;
using PE = ChunkedParseError;

R parse_error(PE kind) { return R{R::ParseError{kind}}; }

TEST(ChunkedGrammar, NameRulesWorkOnBytesAndIgnoreRanges) {
  EXPECT_TRUE(is_valid_date_dir("2025-03-14"));
  EXPECT_TRUE(is_valid_date_dir("2025-99-99"));
  for (const char* bad : {"2025-3-14", "2025/03/14", "2025-03-140", "", "２025-03-14"}) {
    EXPECT_FALSE(is_valid_date_dir(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_sess_id("20250314_101500"));
  EXPECT_FALSE(is_valid_sess_id("20250314-101500"));
  EXPECT_FALSE(is_valid_sess_id("2025"));
  EXPECT_TRUE(is_valid_chunk_filename("000007.mp3"));
  EXPECT_TRUE(is_valid_chunk_filename("000007.mp3.enc"));
  for (const char* bad : {"000007.MP3", "00007.mp3", "000007.mp3.ENC", "000007.mp3.enc2", "x"}) {
    EXPECT_FALSE(is_valid_chunk_filename(bad)) << bad;
  }
  EXPECT_TRUE(is_crc_hex8("1A2b3C4d"));
  for (const char* bad : {"1A2b3C4", "0x1A2b3C", "1A2b3C4g", "1A2b3C4d0"}) EXPECT_FALSE(is_crc_hex8(bad)) << bad;
}

TEST(ChunkedGrammar, BuildersTestArgumentsInOrder) {
  EXPECT_EQ(build_list_sess_command("2025-03-14").value(), "APP&LIST_SESS&2025-03-14");
  EXPECT_EQ(build_list_chunk_command("2025-03-14", "20250314_101500").value(),
            "APP&LIST_CHUNK&2025-03-14&20250314_101500");
  EXPECT_EQ(build_u_chunk_command("2025-03-14", "20250314_101500", "000007.mp3.enc").value(),
            "APP&U_CHUNK&2025-03-14&20250314_101500&000007.mp3.enc");
  EXPECT_EQ(build_d_sess_command("2025-03-14", "20250314_101500").value(), "APP&D_SESS&2025-03-14&20250314_101500");
  EXPECT_EQ(build_list_sess_command("2025-3-14").error(), ChunkedCommandError::BadDate);
  EXPECT_EQ(build_u_chunk_command("2025-03-14", "bad", "x").error(), ChunkedCommandError::BadSessId);
  EXPECT_EQ(build_u_chunk_command("bad", "bad", "x").error(), ChunkedCommandError::BadDate);
  EXPECT_EQ(build_u_chunk_command("2025-03-14", "20250314_101500", "x").error(),
            ChunkedCommandError::BadChunkFilename);
  EXPECT_EQ(chunked_command_error_code(ChunkedCommandError::BadSessId), "CHUNKED_BAD_SESS_ID");
  EXPECT_EQ(chunked_command_error_code(ChunkedCommandError::BadChunkFilename), "CHUNKED_BAD_CHUNK_FILENAME");
}

TEST(ChunkedGrammar, RepliesParseToTheirKindOrFailByRule) {
  const std::string d = "2025-03-14";
  const std::string s = "20250314_101500";
  const std::vector<std::pair<std::string, R>> cases = {
      {"MCU&SESS_SUM&2025-03-14&3&123456", R{R::SessSum{d, 3, 123456}}},
      {"MCU&SESS_SUM&2025-03-14&3", parse_error(PE::MissingField)},
      {"MCU&SESS_SUM&2025-03-14&4294967296&1", parse_error(PE::BadField)},
      {"MCU&SESS_SUM&2025-03-14&+3&+9&extra", R{R::SessSum{d, 3, 9}}},
      {"MCU&SESS_SUM&2025-03-14&-3&9", parse_error(PE::BadField)},
      {"MCU&SESS_SUM&2025-03-14&+&9", parse_error(PE::BadField)},
      {"MCU&SESS&2025-03-14&20250314_101500", R{R::Sess{d, s}}},
      {"MCU&SESS&2025-3-14&20250314_101500", parse_error(PE::BadField)},
      {"MCU&SESS&", parse_error(PE::MissingField)},
      {"MCU&CHUNK&2025-03-14&20250314_101500&000007.MP3&100", parse_error(PE::BadField)},
      {"MCU&CHUNK&2025-03-14&20250314_101500&000007.mp3.enc&100", R{R::Chunk{d, s, "000007.mp3.enc", 100}}},
      {"MCU&CHUNK&2025-03-14&20250314_101500&000007.mp3.enc", parse_error(PE::MissingField)},
      {"MCU&CHUNK_SUM&2025-03-14&20250314_101500&2&200", R{R::ChunkSum{d, s, 2, 200}}},
      {"MCU&U_CHUNK&ERR", R{R::UChunk{std::nullopt}}},
      {"MCU&U_CHUNK&err", parse_error(PE::BadField)},
      {"MCU&U_CHUNK&-1", parse_error(PE::BadField)},
      {"MCU&U_CHUNK&+0", R{R::UChunk{0}}},
      {"MCU&U_CHUNK&4096", R{R::UChunk{4096}}},
      {"MCU&U_CHUNK&4096&x", parse_error(PE::BadField)},
      {"MCU&CRC&deadBEEF", R{R::Crc{"deadBEEF"}}},
      {"MCU&CRC&deadBEE", parse_error(PE::BadField)},
      {"MCU&CRC&0xdeadBE", parse_error(PE::BadField)},
      {"MCU&CRC&", parse_error(PE::BadField)},
      {"MCU&D_SESS&OK&2025-03-14&20250314_101500", R{R::DSess{d, s, true}}},
      {"MCU&D_SESS&ERR&2025-03-14&20250314_101500", R{R::DSess{d, s, false}}},
      {"MCU&D_SESS&OK&2025-03-14&20250314_101500&x", parse_error(PE::MissingField)},
      {"MCU&D_SESS&ok&2025-03-14&20250314_101500", parse_error(PE::BadStatus)},
      {"MCU&D_SESS&ERR&2025-03-14&2025", parse_error(PE::BadField)},
      {"APP&LIST_SESS&2025-03-14", R{}},
      {"MCU&XYZ", R{}},
      {"MCU&BAT&80", R{}},
      {"MCU&SESS", R{}},
      {"MCU&SESS_SUMX&1", R{}},
      {"MCU", R{}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_chunked_reply(text), expected) << text;
}

TEST(ChunkedGrammar, DerivedValuesOfNamesAndChunks) {
  EXPECT_EQ(parse_sess_id("20250314_101500"),
            (std::vector<std::string>{"20250314_101500", "20250314101500", "2025-03-14_10-15-00"}));
  EXPECT_EQ(parse_sess_id("abc"), std::vector<std::string>{"abc"});
  ChunkInfo chunk{"2025-03-14", "20250314_101500", "000042.mp3.enc", 10};
  EXPECT_TRUE(has_mp3_enc_suffix(chunk));
  EXPECT_EQ(chunk_index_from_filename(chunk), 42u);
  chunk.file = "000042.mp3";
  EXPECT_FALSE(has_mp3_enc_suffix(chunk));
  EXPECT_EQ(chunk_index_from_filename(chunk), 42u);
  chunk.file = "x.mp3.enc";
  EXPECT_TRUE(has_mp3_enc_suffix(chunk));
  EXPECT_EQ(chunk_index_from_filename(chunk), std::nullopt);
}

}  // namespace
}  // namespace tavio::quorvelle::protocol
