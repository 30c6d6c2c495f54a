#include "app/lib/recorder_parts.h"

#include "app/audio/recorder/pipeline_captures.h"
#include "app/utils/filesys.h"
#include "platform/power/keep_awake.h"

namespace tavio::app {

std::shared_ptr<RecordingState> make_recording_state(
    std::shared_ptr<audio::CaptureBackend> backend,
    std::shared_ptr<audio::AudioSessionProcesses> processes) {
  RecorderServices services{
      std::make_shared<audio::PipelineCaptures>(std::move(backend), std::move(processes)),
      platform::power::make_keep_awake(), audio::local_file_writes()};
  return std::make_shared<RecordingState>(AudioRecorder(ensure_data_dir(), std::move(services)));
}

}  // namespace tavio::app
