#pragma once
// The recorder's state as the page sees it.

#include <nlohmann/json.hpp>

namespace tavio::app {

enum class RecorderStatus { stopped, recording, paused };

// "Stopped", "Recording" or "Paused".
nlohmann::ordered_json to_json(RecorderStatus status);

}  // namespace tavio::app
