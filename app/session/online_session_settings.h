#pragma once
// How long the stop of an online session waits on the recorder, the upload queue and the backup. A
// wait that passes its bound counts as a failed step: the recording then stays on the recorder.

#include "runtime/clock.h"

namespace tavio::app {

struct OnlineSessionSettings {
  // The recorder's stop-recording answer; TAVIO_ONLINE_STOP_RECORDING_WAIT_SECS replaces it.
  runtime::Duration stop_recording_wait{};
  // The deletion of the recording on the recorder, the live-link request included;
  // TAVIO_ONLINE_DEVICE_DELETE_WAIT_SECS replaces it.
  runtime::Duration device_delete_wait{};
  // The upload worker's drain of the chunks still queued (each upload bounds itself too);
  // TAVIO_ONLINE_DRAIN_WAIT_SECS replaces it.
  runtime::Duration drain_wait{};
  // The backup's close (its end marker, the flush and the writer's end) and the read of the file
  // for its upload, together: a disk that stalls must not hold the stop's answer;
  // TAVIO_ONLINE_BACKUP_WAIT_SECS replaces it. A close past it leaves the backup incomplete.
  runtime::Duration backup_wait{};

  static OnlineSessionSettings builtin();
  // The built-in values with the environment's replacements (whole seconds, 1 to 3600); a value
  // that does not parse is passed over with a warning.
  static OnlineSessionSettings from_environment();
};

}  // namespace tavio::app
