#pragma once
// The recorder's answer to a listing ("APP&LIST&" + folder), one text reply at a time: a count
// line "MCU&LIST&NNN" announcing how many entries follow, then one "MCU&F&" line per file
// (folder, name and size; folder and name; or the name alone). Callers collect entries until
// the announced count has arrived.

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "plugins/quorvelle/actor/device_manager_records.h"

namespace tavio::quorvelle {

enum class FileListParseError : std::uint8_t {
  InvalidLine,
  InvalidDir,
  InvalidLen,
  MissingFilename
};

// "InvalidLine", "InvalidDir", …: what callers print after "file list parse error: ".
std::string_view file_list_error_name(FileListParseError error);

struct FileListLine {
  struct Entry {
    PendingRecording recording;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  // The number of entries announced, 0 to 999.
  struct Count {
    std::uint32_t n = 0;
    friend bool operator==(const Count&, const Count&) = default;
  };
  // A reply that is not part of a file list.
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  std::variant<Entry, Count, Other> value;
  friend bool operator==(const FileListLine&, const FileListLine&) = default;
};

std::expected<FileListLine, FileListParseError> parse_file_list(std::string_view text);

}  // namespace tavio::quorvelle
