#pragma once
// One audio file as the page receives it: {"name", "size", "modified", "bytes"} with the
// whole content as an array of numbers 0 to 255.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavio::app {

struct AudioFile {
  std::string name;         // the path's last component, as UTF-8 (ill-formed bytes replaced)
  std::uint64_t size = 0;   // length from the file's metadata
  std::uint64_t modified = 0;  // last write, whole seconds since 1970-01-01 UTC
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const AudioFile&, const AudioFile&) = default;
};

nlohmann::ordered_json to_json(const AudioFile& file);

// Reads a whole file. Blocks: run it on the blocking pool. Fails with the system's text for a
// missing or unreadable file or a folder, and when the path has no last component or the file
// was last written before 1970.
std::expected<AudioFile, std::string> read_audio_file(const std::filesystem::path& path);

}  // namespace tavio::app
