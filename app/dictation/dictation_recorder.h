#pragma once
// What dictation needs of the audio recorder plugin's dictation capture: start, drain the audio
// gathered so far, stop, cancel, and its level visualiser. The plugin provides the implementation;
// the manager holds whichever is joined to it. Errors are the recorder error's debug form
// ("NotRunning", "ChannelClosed", "StreamError(\"...\")").

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "runtime/wall_clock.h"
#include "shell/app_handle.h"

namespace tavio::app::dictation {

struct DictationAudio {
  std::string wav_bytes;  // a complete WAV file; may be empty
  std::uint64_t duration_ms = 0;
  runtime::WallTimePoint produced_at;
};

class DictationRecorder {
 public:
  virtual ~DictationRecorder() = default;
  virtual boost::asio::awaitable<std::expected<void, std::string>> start() = 0;
  // Who is told, from any thread and without waiting, that the device of the recording started
  // next went away; set before start(). A recorder that cannot tell ignores it.
  virtual void on_device_lost(std::function<void(const std::string& reason)> handler) {
    (void)handler;
  }
  // None when nothing has gathered since the previous take.
  virtual boost::asio::awaitable<std::expected<std::optional<DictationAudio>, std::string>>
  drain_chunk() = 0;
  virtual boost::asio::awaitable<std::expected<DictationAudio, std::string>> stop() = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> cancel() = 0;
  // The level bars of the running recording, shown to `app`'s pages; a recorder without them
  // does nothing.
  virtual boost::asio::awaitable<void> start_visualizer(const shell::AppHandle& app) {
    (void)app;
    co_return;
  }
  virtual boost::asio::awaitable<void> stop_visualizer() { co_return; }
};

}  // namespace tavio::app::dictation
