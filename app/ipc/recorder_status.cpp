#include "app/ipc/recorder_status.h"

namespace tavio::app {

nlohmann::ordered_json to_json(RecorderStatus status) {
  switch (status) {
    case RecorderStatus::stopped: return "Stopped";
    case RecorderStatus::recording: return "Recording";
    case RecorderStatus::paused: return "Paused";
  }
  return "Stopped";
}

}  // namespace tavio::app
