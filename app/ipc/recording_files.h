#pragma once
// The file commands over the product data folder: reading and removing a file the page names,
// listing a session's audio files, measuring the "audio" folder and clearing the working
// folders. A page may name only files inside the data folder: its paths are normalised and
// resolved (links followed) and anything that ends up elsewhere is refused, so a page can
// neither read nor delete other files of the user. Blocking: run the calls off the event loop
// where they read whole files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/audio_file.h"

namespace tavio::app {

// True for list_session's answers to a session the page named wrongly (no such folder, or a
// name that cannot be one), as opposed to failures reading the disk.
bool is_refused_session(std::string_view error);

class RecordingFiles {
 public:
  // The product data folder, created on demand; an empty function means there is none.
  using DataFolder = std::function<std::filesystem::path()>;

  explicit RecordingFiles(DataFolder ensure_data_dir);

  // The file the page named, resolved, when it lies inside the data folder.
  std::expected<std::filesystem::path, std::string> confine(std::string_view page_path) const;
  // read_audio_file() on a confined path.
  std::expected<AudioFile, std::string> read(std::string_view page_path) const;
  // Deletes a confined file (not a folder). Nothing is reported: refusals and failures are
  // logged, and a file that is not there is already gone.
  void remove(std::string_view page_path) const;
  // Every file of the session's folder in "audio", by name.
  std::expected<std::vector<AudioFile>, std::string> list_session(std::string_view session_id) const;
  // Total bytes of the files under "audio"; 0 (logged) when it cannot be measured.
  std::uint64_t audio_folder_size() const;
  // Empties "audio" and "tmp"; failures are logged. Both folders stay (a missing one is made),
  // since the recorder writes its working files there without making folders. The files named
  // in `keep` (a running recording's working files, which are open for writing) stay too.
  void remove_working_folders(const std::vector<std::filesystem::path>& keep = {}) const;

  // A page's path as it may appear in the log: whole inside the data folder, else only its
  // extension ("<redacted>.wav").
  std::string loggable(std::string_view page_path) const;

 private:
  std::expected<std::filesystem::path, std::string> root() const;

  DataFolder ensure_data_dir_;
};

}  // namespace tavio::app
