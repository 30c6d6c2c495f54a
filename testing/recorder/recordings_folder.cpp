/*
 * Writes recordings into a RECORD tree on disk, reads such a tree back into the same two lists,
 * and deletes single entries from it. Nothing is cached between calls, so the folder itself is the
 * shared state. Layout and removal build the same paths that reading takes apart, so a change to
 * the "RECORD" or "sess_" naming has to be made in all of them together.
 */
#include "testing/recorder/recordings_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace tavio::testing::recorder {

namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks the shape and not the calendar: "2024-13-99" passes, while "2024-1-05" fails because it
// has nine characters.
bool is_date(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != 4 && i != 7 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code given, a directory that is missing or cannot be opened yields an empty
  // list instead of an exception, so reading a root without RECORD finds no recordings.
  for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
  // Directory iteration has no specified order; sorting makes chunks and files come back in the
  // same order on every run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void lay_out_recordings(const fs::path& root, const std::vector<RecordingFile>& files,
                        const std::vector<ChunkedSession>& sessions) {
  const auto record = root / "RECORD";
  // Created even when both lists are empty, so the volume has its top folder.
  fs::create_directories(record);
  for (const auto& file : files) write_bytes(record / file.directory / file.name, file.stored);
  for (const auto& session : sessions) {
    for (const auto& chunk : session.chunks) {
      write_bytes(record / session.date / ("sess_" + session.id) / chunk.file, chunk.stored);
    }
  }
}

void read_recordings(const fs::path& root, std::vector<RecordingFile>& files,
                     std::vector<ChunkedSession>& sessions) {
  files.clear();
  sessions.clear();
  for (const auto& folder : sorted_entries(root / "RECORD")) {
    if (!fs::is_directory(folder)) continue;
    const std::string name = folder.filename().string();
    for (const auto& entry : sorted_entries(folder)) {
      const std::string entry_name = entry.filename().string();
      // Both the folder's name and the entry's prefix have to match. A regular file lying directly
      // in a date folder falls to the next branch and is listed as a whole file; other directories
      // are skipped.
      if (is_date(name) && fs::is_directory(entry) && entry_name.starts_with("sess_")) {
        // Drops the five characters of "sess_", so "sess_42" gives the id "42", which is what
        // layout and removal put the prefix back onto.
        ChunkedSession session{name, entry_name.substr(5), {}};
        for (const auto& chunk : sorted_entries(entry)) {
          session.chunks.push_back({chunk.filename().string(), read_bytes(chunk)});
        }
        sessions.push_back(std::move(session));
      } else if (fs::is_regular_file(entry)) {
        files.push_back({name, entry_name, read_bytes(entry)});
      }
    }
  }
}

void remove_recording_file(const fs::path& root, std::string_view directory,
                           std::string_view name) {
  std::error_code ec;
  // Removing a file that is already gone does nothing, and other errors are dropped too. The
  // enclosing directory stays.
  fs::remove(root / "RECORD" / std::string(directory) / std::string(name), ec);
}

void remove_recording_session(const fs::path& root, std::string_view date, std::string_view id) {
  std::error_code ec;
  fs::remove_all(root / "RECORD" / std::string(date) / ("sess_" + std::string(id)), ec);
}

}  // namespace tavio::testing::recorder
