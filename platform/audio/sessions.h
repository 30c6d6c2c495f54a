#pragma once
// Audio sessions (which processes play through which output device), the system's process
// table and application icons: what the process-source listing needs of the platform.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/rgba_image.h"

namespace tavio::platform::audio {

enum class SessionState { inactive, active, expired };

struct AudioSession {
  std::optional<SessionState> state;       // absent: the state could not be read
  std::optional<std::uint32_t> process_id;  // absent: the owner could not be read
};

// Why one render endpoint gives no sessions.
struct SessionListFailure {
  enum class Stage { session_manager, session_enumerator, session_count };
  Stage stage;
  std::string text;
};

class SessionEndpoint {
 public:
  virtual ~SessionEndpoint() = default;
  virtual std::expected<std::vector<AudioSession>, SessionListFailure> sessions() = 0;
};

// Why the whole walk failed.
struct SessionEnumerationFailure {
  enum class Stage { device_enumerator, render_devices, device_count };
  Stage stage;
  std::string text;
};

// One slot per active render endpoint, in the host's order; a slot holds the text of the
// failure to take that endpoint.
using EndpointSlot = std::expected<std::shared_ptr<SessionEndpoint>, std::string>;

class AudioSessionEnumerator {
 public:
  virtual ~AudioSessionEnumerator() = default;
  virtual std::expected<std::vector<EndpointSlot>, SessionEnumerationFailure>
  render_endpoints() = 0;
};

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable's file name, valid UTF-8 (invalid bytes replaced by U+FFFD); may be empty.
  std::string exe_name;
  std::optional<std::filesystem::path> exe_path;  // absent when unreadable
  std::optional<std::uint32_t> parent_pid;         // absent when unreadable
  // Clock ticks after boot: with the id, it names one process (ids are reused).
  std::optional<std::uint64_t> start_time;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every running process of the system now; empty when the table cannot be read.
  virtual std::vector<ProcessEntry> snapshot() = 0;
  virtual bool is_running(std::uint32_t pid) = 0;
};

using RgbaImage = image::RgbaImage;

class ProcessIconLoader {
 public:
  virtual ~ProcessIconLoader() = default;
  // The application's small icon, or nothing.
  virtual std::optional<RgbaImage> small_icon(const std::filesystem::path& exe_path) = 0;
};

}  // namespace tavio::platform::audio
