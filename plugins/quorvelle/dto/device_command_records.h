#pragma once
// Argument records of the device plugin's commands, each under the argument key "args".

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/record_reader.h"

namespace tavio::quorvelle {

// ensure_connected_idle, force_reconnect. Holds a binding code: never log it.
struct ConnectIpcArgs {
  std::optional<std::string> binding_code;
  std::optional<std::string> device_name;
  friend bool operator==(const ConnectIpcArgs&, const ConnectIpcArgs&) = default;
};

// The device plugin's start_recording.
struct StartRecordingArgs {
  std::optional<std::string> session_id;
  friend bool operator==(const StartRecordingArgs&, const StartRecordingArgs&) = default;
};

// A recording on the device, by folder and file name.
struct PendingRecordingDto {
  std::string dir;
  std::string name;
  friend bool operator==(const PendingRecordingDto&, const PendingRecordingDto&) = default;
};

// sync_files, delete_recordings.
struct DeleteRecordingsArgs {
  std::vector<PendingRecordingDto> files;
  friend bool operator==(const DeleteRecordingsArgs&, const DeleteRecordingsArgs&) = default;
};

}  // namespace tavio::quorvelle

namespace tavio::json {

template <>
std::expected<quorvelle::ConnectIpcArgs, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<quorvelle::StartRecordingArgs, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<quorvelle::PendingRecordingDto, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<quorvelle::DeleteRecordingsArgs, std::string> read_record(const nlohmann::json& value);

}  // namespace tavio::json
