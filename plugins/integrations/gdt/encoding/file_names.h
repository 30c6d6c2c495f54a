#pragma once
// File-name safety: a patient's name as a safe file-name stem, and a path's neutral form for
// logs and crash reports.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavio::gdt {

// ASCII letters, digits, "-" and "_" only; umlauts spelled out, reserved device names
// prefixed with "_", at most 200 characters; never empty ("unnamed").
std::string sanitize_filename(std::string_view name);

// Whether a name from outside can only name an entry of the folder it is joined to: no folder
// separator of either platform, no drive prefix, not "." or "..", no NUL.
bool is_plain_file_name(std::string_view name);

// "<redacted>." followed by the extension, or "<redacted>" when there is none.
std::string redact_path(const std::filesystem::path& path);

// The folder as it is and the file's name redacted ("/out/<redacted>.pdf"): for files the
// program names after a patient, whose folder the user chose.
std::string path_with_redacted_name(const std::filesystem::path& path);

}  // namespace tavio::gdt
