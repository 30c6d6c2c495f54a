#pragma once
// What the dictation commands need from dictation (its configuration, pipeline and sounds) and
// from the hot-key front ends that switch it on and set the chord. The dictation subsystem
// implements this. Synchronous operations run on the thread that delivers IPC calls and must
// not wait; failures are texts, with which the call is rejected.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/command_context.h"
#include "app/ipc/user_context.h"

namespace tavio::app {

enum class SoundCue { start, stop, error };

// The arguments of dictation_set_config. Holds the transcription token: never log it.
struct DictationConfigArgs {
  std::string transcription_base_url;
  std::string auth_token;
  std::vector<std::string> languages;
  std::optional<std::string> country;
  std::optional<UserContext> user_context;
};

class DictationCommands {
 public:
  virtual ~DictationCommands() = default;

  virtual void set_enabled(bool enabled, CommandContext ctx) = 0;
  virtual void set_hotkey(std::vector<std::string> modifiers, std::optional<std::string> key) = 0;
  virtual void play_sound(SoundCue cue) = 0;
  virtual void init_audio() = 0;

  virtual boost::asio::awaitable<std::expected<void, std::string>> set_config(DictationConfigArgs args) = 0;
  // The dictation outcome record.
  virtual boost::asio::awaitable<std::expected<nlohmann::json, std::string>> stop(CommandContext ctx) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> cancel() = 0;
  virtual boost::asio::awaitable<bool> is_configured() = 0;
};

}  // namespace tavio::app
