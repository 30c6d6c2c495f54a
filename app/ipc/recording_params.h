/*
 * Gives each group of commands a plain struct for its arguments and declares the read_record
 * specialisations that fill those structs from JSON. A caller picks the reader by naming the
 * struct type and gets the filled struct or an error text. A new member needs a row in its
 * reader's field table as well, or the JSON value never reaches it.
 */
#pragma once
// Argument records of the recording and audio-file commands (snake_case keys).

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "app/audio/capture_devices/audio_device_records.h"
#include "base/record_reader.h"

namespace tavio::app {

// start_recording, start_recording_without_clearing. Each device name may be the placeholder
// for the system's default device.
struct GetRecordingStartParams {
  audio::RecordingDevices recording_devices;
  std::string session_id;
  // False is also what the reader's default_false stands for, so leaving the key out of the JSON
  // and leaving the member alone in code mean the same.
  bool use_v2_recorder = false;
  friend bool operator==(const GetRecordingStartParams&, const GetRecordingStartParams&) = default;
};

// pause_recording, resume_recording, stop_recording, stop_recording_without_backup_file.
struct GetRecordingActionParams {
  bool use_v2_recorder = false;
  friend bool operator==(const GetRecordingActionParams&, const GetRecordingActionParams&) = default;
};

// get_recording_backup_file.
struct GetRecordingBackupParams {
  bool use_v2_recorder = false;
  friend bool operator==(const GetRecordingBackupParams&, const GetRecordingBackupParams&) = default;
};

// get_current_recording.
struct GetCurrentRecordingParams {
  // The initialiser serves structs built in code; in JSON this key is required.
  bool should_use_smallest = false;
  bool use_v2_recorder = false;
  friend bool operator==(const GetCurrentRecordingParams&, const GetCurrentRecordingParams&) = default;
};

// get_audio_file_from_path, remove_recording_file.
struct GetAudioFileParams {
  std::string path;
  friend bool operator==(const GetAudioFileParams&, const GetAudioFileParams&) = default;
};

// get_audio_files_in_session.
struct GetAudioFilesInSessionParams {
  std::string session_id;
  friend bool operator==(const GetAudioFilesInSessionParams&,
                         const GetAudioFilesInSessionParams&) = default;
};

}  // namespace tavio::app

namespace tavio::json {

// An explicit specialisation must be declared before its first use in every source file that uses
// it. Without these declarations a caller would instantiate the general template instead.
template <>
std::expected<app::audio::RecordingDevices, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::GetRecordingStartParams, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::GetRecordingActionParams, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::GetRecordingBackupParams, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::GetCurrentRecordingParams, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::GetAudioFileParams, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::GetAudioFilesInSessionParams, std::string> read_record(
    const nlohmann::json& value);

}  // namespace tavio::json
