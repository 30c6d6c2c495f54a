#pragma once
// What the hot-key threads ask of dictation, the widget and the pages. The service implements
// it over the dictation manager; tests over a fake.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio/transcription/transcription_client.h"
#include "app/ipc/dictation_commands.h"

namespace tavio::app::hotkey {

using DictationIds = transcription::DictationIds;

class HotkeyDictation {
 public:
  virtual ~HotkeyDictation() = default;
  // DictationPipelineState: 0 idle, 1 recording, 2 processing.
  virtual std::uint8_t pipeline_state() = 0;
  virtual bool widget_content_ready() = 0;
  // get_dictation_runtime: whether the dictation run time exists, else why not.
  virtual std::expected<void, std::string> runtime() = 0;
  // DictationManager::start run to completion on the dictation run time; blocks.
  virtual std::expected<DictationIds, std::string> start_and_wait() = 0;
  // stop_with_events and cancel as detached tasks on the dictation run time.
  virtual void spawn_stop() = 0;
  virtual void spawn_cancel() = 0;
  virtual std::optional<DictationIds> current_ids() = 0;
  virtual void play(SoundCue cue) = 0;
  virtual void show_widget() = 0;
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                nlohmann::json payload) = 0;
};

inline constexpr std::uint8_t kPipelineIdle = 0;
inline constexpr std::uint8_t kPipelineRecording = 1;

}  // namespace tavio::app::hotkey
