/*
 * Builds a sink that owns its application handle and emits a plain json object, whose keys sort by
 * name, unlike the ordered to_json.
 */
#include "plugins/audio-recorder/stream/consumers/levels_to_pages.h"

#include <nlohmann/json.hpp>

namespace tavio::audio_recorder {

LevelsSink levels_to_pages(shell::AppHandle app) {
  return [app = std::move(app)](const AudioLevelsPayload& payload) {
    nlohmann::json event;
    event["source"] = "mic";
    event["levels"] = payload.levels;
    event["ts"] = payload.ts;
    (void)app.emit(kAudioLevelsEvent, std::move(event));
  };
}

}  // namespace tavio::audio_recorder
