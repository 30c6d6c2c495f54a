// The listing's reply lines: the count, the three entry shapes, and the lines that are refused.
#include "plugins/quorvelle/sync/file_list.h"

#include <gtest/gtest.h>

namespace tavio::quorvelle {
namespace {

using E = FileListParseError;
using Line = FileListLine;

Line entry(std::optional<std::string> dir, std::string name, std::optional<std::uint64_t> size) {
  return Line{Line::Entry{PendingRecording{size, std::move(name), std::move(dir)}}};
}
Line count(std::uint32_t n) { return Line{Line::Count{n}}; }
Line other() { return Line{Line::Other{}}; }

TEST(FileList, EachReplyLineParsesToItsKind) {
  const std::vector<std::pair<std::string, std::expected<Line, E>>> cases = {
      {"MCU&LIST&012", count(12)},
      {"MCU&LIST&000", count(0)},
      {"MCU&LIST&007&extra", count(7)},
      {"  MCU&LIST&999\r\n", count(999)},
      {"MCU&LIST&12", std::unexpected(E::InvalidLen)},
      {"MCU&LIST&1234", std::unexpected(E::InvalidLen)},
      {"MCU&LIST&1a2", std::unexpected(E::InvalidLen)},
      {"MCU&LIST&", std::unexpected(E::InvalidLen)},
      {"MCU&F&20240105&REC0001.mp3&52344", entry("20240105", "REC0001.mp3", 52344)},
      {"MCU&F&20240105&REC0001.mp3&+52344", entry("20240105", "REC0001.mp3", 52344)},
      {"MCU&F&20240105&REC0001.mp3&abc", entry("20240105", "REC0001.mp3", std::nullopt)},
      {"MCU&F&20240105&REC0001.mp3&99999999999999999999",
       entry("20240105", "REC0001.mp3", std::nullopt)},
      {"MCU&F& 20240105 &REC0001.mp3& 7 ", entry("20240105", "REC0001.mp3", 7)},
      // The name is not trimmed on its own: only the line's ends are.
      {"MCU&F&20240105& REC 1.mp3", entry("20240105", " REC 1.mp3", std::nullopt)},
      {"MCU&F&REC0001.mp3", entry(std::nullopt, "REC0001.mp3", std::nullopt)},
      {"MCU&F& &REC0001.mp3", std::unexpected(E::InvalidDir)},
      {"MCU&F&&REC0001.mp3&10", std::unexpected(E::InvalidDir)},
      {"MCU&F&20240105&&10", std::unexpected(E::MissingFilename)},
      {"MCU&F&20240105&", std::unexpected(E::MissingFilename)},
      {"MCU&F&", std::unexpected(E::MissingFilename)},
      {"MCU&F&a&b&c&d", std::unexpected(E::InvalidLine)},
      {"MCU&STO", other()},
      {"MCU&FW&2.1.0", other()},
      {"MCU&FNAME&REC0001.mp3&12", other()},
      {"MCU&F", other()},
      {"APP&LIST&20240105", std::unexpected(E::InvalidLine)},
      {"LIST&012", std::unexpected(E::InvalidLine)},
      {"MCU", std::unexpected(E::InvalidLine)},
      {"", std::unexpected(E::InvalidLine)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_file_list(text), expected);
  }
}

}  // namespace
}  // namespace tavio::quorvelle
