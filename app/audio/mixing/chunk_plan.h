#pragma once
// Planning the next current-recording chunk from the audio actually written to the two working
// WAV files. A cursor per source holds the frames already handed out; a plan covers what was
// written since, and the cursor moves to the plan's end only once its chunk was made, so a
// pause skips nothing and a failed chunk's audio is offered again.
//
// The two tracks share one time line: the microphone's first frame is 0 s, the computer's
// sound starts `speaker_start_gap` later. A chunk that is not final ends where both tracks have
// audio; the final chunk (recorder stopped) takes each track to its end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/record/capture_config.h"

namespace tavio::app::audio {

enum class ChunkRecorderState { Stopped, Recording, Paused };

// "Stopped", "Recording", "Paused"
std::string chunk_recorder_state_text(ChunkRecorderState state);

// Frames of each working file already handed out in chunks; zero for a new recording.
struct ChunkCursor {
  std::uint64_t mic_frames = 0;
  std::uint64_t speaker_frames = 0;
  friend bool operator==(const ChunkCursor&, const ChunkCursor&) = default;
};

// What the planner reads of the recorder, copied while its lock is held.
struct ChunkSources {
  ChunkRecorderState state = ChunkRecorderState::Stopped;
  std::string session_id;
  // New with every recording whose files start empty: cursors belong to one recording.
  std::string recording_uuid;
  std::filesystem::path mic_path;
  std::filesystem::path speaker_path;
  std::optional<AudioSpec> mic_spec;
  std::optional<AudioSpec> speaker_spec;
  std::chrono::nanoseconds speaker_start_gap{0};
};

// One source's part of a chunk.
struct ChunkTrack {
  std::filesystem::path path;
  bool exists = false;          // the working file exists and is not empty
  std::uint64_t file_size = 0;  // its length at planning time (0 when unreadable)
  std::optional<AudioSpec> spec;
  std::uint64_t start_frame = 0;  // the cursor
  std::uint64_t end_frame = 0;    // where the chunk ends in this file
  // Silence in front of the track's first frame, so it lines up with the other track
  // (the computer's sound before it started).
  std::uint64_t lead_frames = 0;
  std::uint64_t frames() const { return end_frame - start_frame; }
  double start_secs() const;
  double seconds() const;  // lead plus frames
};

struct ChunkPlan {
  std::filesystem::path output_path;
  std::filesystem::path work_folder;
  std::filesystem::path ffmpeg_path;
  ChunkTrack mic;
  ChunkTrack speaker;
  double duration_secs = 0;
  bool is_final = false;
  ChunkCursor next_cursor;
  // "[Recording Error]: Microphone is empty" / "... Speaker is empty", for "ERROR" events.
  std::vector<std::string> errors;
};

// Reads the two files' lengths and data offsets. `tmp_folder` is the data folder's "tmp".
ChunkPlan plan_chunk(const ChunkSources& sources, const ChunkCursor& cursor,
                     const std::filesystem::path& tmp_folder,
                     const std::filesystem::path& ffmpeg_path);

// Frames of float audio in a working file: whole frames after its "data" chunk header, by the
// file's current length; 0 when it cannot be read.
std::uint64_t wav_frames_written(const std::filesystem::path& path, const AudioSpec& spec);

// "%.3f"
std::string three_decimals(double value);

// The file's length, 0 when it cannot be read.
std::uint64_t file_length_or_zero(const std::filesystem::path& path);

}  // namespace tavio::app::audio
