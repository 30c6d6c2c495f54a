#pragma once
// One queued job of the session creation engine and what came of it. Submitters build the task;
// the engine owns it from the moment it is queued.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavio::app::engine {

struct ChunkFile {
  std::filesystem::path path;
  std::uint64_t index = 0;
  float duration = 0.0F;  // seconds
};

struct TaskOutcome {
  bool success = false;
  std::string task_id;
  std::optional<std::string> session_id;  // always set on success
  std::string error;                      // failure text; empty on success

  static TaskOutcome succeeded(std::string task_id, std::string session_id);
  static TaskOutcome failed(std::string task_id, std::string error,
                            std::optional<std::string> session_id = std::nullopt);
};

using CompletionCallback = std::function<boost::asio::awaitable<void>(TaskOutcome)>;

// Where a chunked task reports what the server holds as soon as it holds it, so that the
// submitter can keep it and a later task for the same recording goes on from there instead of
// sending everything again. Each report is awaited before the task goes on. Any may be empty.
struct ChunkedProgress {
  std::function<boost::asio::awaitable<void>(std::string session_id)> session_created;
  std::function<boost::asio::awaitable<void>(std::string recording_id)> recording_started;
  std::function<boost::asio::awaitable<void>(std::uint64_t index)> chunk_answered;
};

struct SessionTask {
  std::string task_id;
  std::filesystem::path audio_path;
  // The recording's own name, declared for the uploaded file; none: the audio file's name. A
  // local copy may be named otherwise (a name too long for the file system is shortened).
  std::optional<std::string> upload_name;
  std::optional<std::string> recording_timestamp;  // local "%Y-%m-%dT%H:%M:%S"
  std::optional<std::string> timezone;
  std::optional<std::string> existing_session_id;
  std::optional<std::string> existing_recording_id;
  std::optional<std::vector<ChunkFile>> chunks;  // present: the chunked road
  // Chunk indexes that existing_recording_id has answered already: they are not sent again.
  std::set<std::uint64_t> answered_chunks;
  ChunkedProgress chunked_progress;
  // Told, and awaited, as soon as the service has answered the whole recording (its upload, or
  // its transcription into an existing session), before the note and the rest of the task: a
  // submitter that records it at once never sends the audio again after a crash that comes
  // later in the task. May be empty.
  std::function<boost::asio::awaitable<void>(std::string session_id)> audio_answered;
  CompletionCallback on_complete;  // may be empty
  bool is_recovery = false;

  // Set by the engine when the task is queued: the signed-in user the task was submitted
  // under. A task never runs under another user's token.
  std::uint64_t user_generation = 0;
};

}  // namespace tavio::app::engine
