#pragma once
// The bodies of the commands that end a recording and work on what it left: the two stops, the
// backup, the clean-up of the working files and the devices in use. Each takes the recorder
// lock, logs as the recording commands do, and gives its outcome for the envelope.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "app/audio/capture_devices/audio_device_records.h"
#include "app/audio/recorder/backup/recording_backups.h"
#include "app/audio/recorder/recording_state.h"
#include "runtime/async_mutex.h"

namespace tavio::app {

// Backups into the product data folder with the FFmpeg beside this program (else on PATH, looked
// up for every run), under the FFmpeg limit `mixing` holds.
std::shared_ptr<const audio::RecordingBackups> default_recording_backups(
    std::shared_ptr<const audio::FfmpegMixing> mixing);

template <typename T>
using RecorderOutcome = boost::asio::awaitable<std::expected<T, audio::RecorderError>>;

// Each body's `place` is the call's place in the recorder's line, if it took one on arrival.
// "stop_recording": ends the keep-awake hold; failures are logged. Success is "".
RecorderOutcome<std::string> stop_recording_body(std::shared_ptr<RecordingState> state,
                                                 bool use_v2_recorder,
                                                 runtime::LockPlace place = {});
RecorderOutcome<void> stop_recording_without_backup_body(std::shared_ptr<RecordingState> state,
                                                         bool use_v2_recorder,
                                                         runtime::LockPlace place = {});
// The backup MP3's path.
RecorderOutcome<std::string> recording_backup_body(
    std::shared_ptr<RecordingState> state, std::shared_ptr<const audio::RecordingBackups> backups,
    bool use_v2_recorder, runtime::LockPlace place = {});
RecorderOutcome<void> cleanup_recordings_body(std::shared_ptr<RecordingState> state,
                                              runtime::LockPlace place = {});
RecorderOutcome<audio::RecordingDevices> recording_device_names_body(
    std::shared_ptr<RecordingState> state, runtime::LockPlace place = {});

}  // namespace tavio::app
