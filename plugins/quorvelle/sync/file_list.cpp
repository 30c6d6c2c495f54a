#include "plugins/quorvelle/sync/file_list.h"

#include <string>

#include "base/utf8.h"
#include "plugins/quorvelle/protocol/number_text.h"
#include "plugins/quorvelle/protocol/text_protocol.h"

namespace tavio::quorvelle {

namespace {

using Parsed = std::expected<FileListLine, FileListParseError>;

Parsed fail(FileListParseError error) { return std::unexpected(error); }

bool three_digits(std::string_view field) {
  if (field.size() != 3) return false;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view file_list_error_name(FileListParseError error) {
  switch (error) {
    case FileListParseError::InvalidLine:
      return "InvalidLine";
    case FileListParseError::InvalidDir:
      return "InvalidDir";
    case FileListParseError::InvalidLen:
      return "InvalidLen";
    case FileListParseError::MissingFilename:
      return "MissingFilename";
  }
  return "InvalidLine";
}

Parsed parse_file_list(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  if (!t.starts_with("MCU&")) return fail(FileListParseError::InvalidLine);
  if (t.starts_with("MCU&LIST&")) {
    const auto fields = protocol::split_fields(t);
    const std::string_view count = fields.size() > 2 ? fields[2] : std::string_view{};
    if (!three_digits(count)) return fail(FileListParseError::InvalidLen);
    return FileListLine{FileListLine::Count{static_cast<std::uint32_t>(
        (count[0] - '0') * 100 + (count[1] - '0') * 10 + (count[2] - '0'))}};
  }
  if (!t.starts_with("MCU&F&")) return FileListLine{FileListLine::Other{}};

  const auto fields = protocol::split_fields(t);
  PendingRecording entry;
  switch (fields.size()) {
    case 3:
      if (fields[2].empty()) return fail(FileListParseError::MissingFilename);
      entry.name = std::string(fields[2]);
      break;
    case 4:
    case 5: {
      const std::string_view dir = utf8::trim(fields[2]);
      if (dir.empty()) return fail(FileListParseError::InvalidDir);
      if (fields[3].empty()) return fail(FileListParseError::MissingFilename);
      entry.dir = std::string(dir);
      // The name is kept exactly as sent: the recorder expects it back byte for byte.
      entry.name = std::string(fields[3]);
      if (fields.size() == 5) {
        // A size the recorder garbled only loses the progress total, not the file.
        entry.size = protocol::parse_unsigned<std::uint64_t>(utf8::trim(fields[4]));
      }
      break;
    }
    default:
      return fail(FileListParseError::InvalidLine);
  }
  return FileListLine{FileListLine::Entry{std::move(entry)}};
}

}  // namespace tavio::quorvelle
