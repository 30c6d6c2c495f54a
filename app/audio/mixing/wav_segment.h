#pragma once
// Copies a time range of a working WAV file (interleaved 32-bit float frames, still growing)
// into a standalone WAV with a fresh 44-byte header. Samples are never decoded and the source's
// size fields are never trusted: the file's length when the copy starts is its end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/audio/record/capture_config.h"

namespace tavio::app::audio {

// Returns the pre-roll: how many seconds before `start_secs` the copy holds (up to
// `overlap_secs`, less near the recording's start). `max_duration_secs` counts from the
// effective start; none copies to the current end.
std::expected<double, std::string> copy_wav_segment(const std::filesystem::path& source_path,
                                                    const std::filesystem::path& dest_path,
                                                    const AudioSpec& spec, double start_secs,
                                                    std::optional<double> max_duration_secs,
                                                    double overlap_secs);

// A range given in whole frames: [start_frame, start_frame + frame_count), cut at the file's
// current end, behind `silence_frames` frames of silence. Returns the frames copied from the
// source.
std::expected<std::uint64_t, std::string> copy_wav_frames(const std::filesystem::path& source_path,
                                                          const std::filesystem::path& dest_path,
                                                          const AudioSpec& spec,
                                                          std::uint64_t start_frame,
                                                          std::optional<std::uint64_t> frame_count,
                                                          std::uint64_t silence_frames = 0);

// The 44-byte header of a float WAV holding `data_size` bytes.
std::string float_wav_header(const AudioSpec& spec, std::uint32_t data_size);

}  // namespace tavio::app::audio
