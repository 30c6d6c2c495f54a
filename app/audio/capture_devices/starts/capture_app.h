#pragma once
// What a capture start needs of the program in place of the application handle: the platform's
// producers and devices, the process list (is a chosen process still running?), where failures
// and levels go, and the file system the working WAV files are written to.

#include <memory>

#include "app/audio/capture_devices/starts/capture_backend.h"
#include "app/audio/record/capture_events.h"
#include "app/audio/record/consumers/wav_file_io.h"
#include "app/audio/windows_audio_sessions/audio_session_processes.h"

namespace tavio::app::audio {

struct CaptureApp {
  std::shared_ptr<CaptureBackend> backend;
  std::shared_ptr<AudioSessionProcesses> processes;
  CaptureEventsPtr events;  // null: failures reach only the log
  WavFileSystemPtr files = local_wav_file_system();
};

}  // namespace tavio::app::audio
