#pragma once
// Playing time of an MP3 file from its MPEG audio frame headers (MPEG 1, 2 and 2.5, Layers
// I to III, fixed or variable bit rate). A leading ID3v2 tag and a closing ID3v1 tag are
// skipped. Bytes that are not a frame (a tag in the middle, a stray byte) are skipped up to the
// next two consecutive frames, and counted in one log line; junk that no frame follows ends the
// walk with an error that says where, and how much audio came before.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavio::app::quorvelle {

struct Mp3ScanError {
  enum class Kind { io, truncated_frame, invalid_header, free_format, no_frames };
  Kind kind;
  std::uint64_t offset = 0;    // where decoding stopped
  double partial_seconds = 0;  // frames decoded before that offset
  std::string text() const;
};

// Total duration in seconds.
std::expected<double, Mp3ScanError> scan_mp3_duration(const std::filesystem::path& path);

// The length in bytes of the frame whose header is the first 4 bytes of `bytes`, when the walker
// above would accept that header (free-format frames, whose length is not in the header, are
// not); none otherwise or when fewer than 4 bytes are given.
std::optional<std::uint32_t> mpeg_frame_length(std::span<const std::uint8_t> bytes);

}  // namespace tavio::app::quorvelle
