#pragma once
// "get_current_recording" over the recorder in RecordingState: the second-generation road
// plans and mixes a chunk with the lock held only to read the recorder; the first-generation
// road holds it through its FFmpeg run. Also which working files a running recording still
// writes, for the clearing of the working folders.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/audio/mixing/chunk_extraction.h"
#include "app/audio/mixing/current_recording_chunks.h"
#include "app/ipc/command_context.h"
#include "app/ipc/ipc_response.h"
#include "app/ipc/recording_params.h"

namespace tavio::app {

class CurrentRecording {
 public:
  using DataFolder = std::function<std::filesystem::path()>;
  CurrentRecording(DataFolder data_folder, std::shared_ptr<const audio::FfmpegMixing> mixing);

  boost::asio::awaitable<IpcResponse<std::string>> answer(GetCurrentRecordingParams params,
                                                          CommandContext ctx);

  // Both working files while the recorder records or pauses, or while a command holds it.
  std::vector<std::filesystem::path> working_files_in_use(const shell::AppHandle& app) const;

 private:
  boost::asio::awaitable<std::expected<std::string, std::string>> second_generation(
      CommandContext ctx);
  boost::asio::awaitable<std::expected<std::string, std::string>> first_generation(
      GetCurrentRecordingParams params, CommandContext ctx);

  DataFolder data_folder_;
  std::shared_ptr<const audio::FfmpegMixing> mixing_;
  std::shared_ptr<audio::CurrentRecordingChunks> chunks_;
};

}  // namespace tavio::app
