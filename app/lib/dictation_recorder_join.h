#pragma once
// Joins the audio recorder plugin's dictation capture to the dictation manager: the manager's
// recorder operations become the plugin recorder's commands, on the dictation run time.

#include <memory>

#include "app/dictation/dictation_recorder.h"
#include "app/dictation/dictation_services.h"

namespace tavio::audio_recorder {
class DictationCapture;
}

namespace tavio::app {

std::shared_ptr<dictation::DictationRecorder> join_dictation_recorder(
    std::shared_ptr<audio_recorder::DictationCapture> capture,
    std::shared_ptr<dictation::DictationServices> services);

}  // namespace tavio::app
