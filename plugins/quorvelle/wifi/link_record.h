#pragma once
// What the computer must get back when the program ends while it is on a recorder's hotspot:
// the Wi-Fi connection it was on before and the hotspot profiles the program added. A join
// writes it before it brings a hotspot up; the link's teardown removes it. It is a small private
// file in the program's state folder holding connection UUIDs only (never a network name or a
// pass phrase), so a file found at start-up, or before a new set-up while no link of this program
// holds it, is a teardown that never ran, and is finished then.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async_mutex.h"

namespace tavio::quorvelle::wifi {

struct WifiPlatform;

struct LinkRecordEntries {
  std::optional<std::string> previous;  // the user's connection to bring back
  std::vector<std::string> hotspots;    // the program's hotspot profiles
  friend bool operator==(const LinkRecordEntries&, const LinkRecordEntries&) = default;
};

// The file's text, and the entries of a text (none when it is not a record: unreadable JSON, or
// anything but connection UUIDs).
std::string link_record_text(const LinkRecordEntries& entries);
std::optional<LinkRecordEntries> parse_link_record(std::string_view text);

class LinkRecord {
 public:
  explicit LinkRecord(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // A join begins with the computer on `current` (none: on no Wi-Fi network). Returns the
  // connection the link's teardown brings back: the one recorded first while a record stands,
  // and never one of the program's own hotspot profiles.
  boost::asio::awaitable<std::optional<std::string>> begin_join(std::optional<std::string> current);
  // A hotspot profile the join added, recorded before it is brought up.
  boost::asio::awaitable<void> add_hotspot(std::string uuid);
  // A hotspot profile brought down and deleted by the link itself.
  boost::asio::awaitable<void> drop_hotspot(std::string uuid);
  // The link has been left and its previous connection brought back: any other hotspot profile
  // still recorded (a link replaced by a later set-up) is brought down and deleted, and the file
  // goes. `left`: the link's own hotspot is gone; otherwise the file stays for the next start-up
  // or set-up to finish.
  boost::asio::awaitable<void> link_ended(const WifiPlatform& platform, bool left);
  // A file that no link of this program holds: its hotspot profiles are brought down and
  // deleted, its previous connection brought up, each step logged, and the file removed.
  boost::asio::awaitable<void> finish_interrupted(const WifiPlatform& platform);
  // At the program's exit: a link that still holds the record (its downloader out on a
  // download, or its set-up under way) gets no teardown of its own before the process ends, so
  // its entries are finished the same way now. A file that no link holds is left to the next
  // start, as are steps that could not run.
  boost::asio::awaitable<void> finish_held(const WifiPlatform& platform);

 private:
  struct State {
    // The entries of this program's links, while one holds the record.
    std::optional<LinkRecordEntries> held;
  };

  std::optional<LinkRecordEntries> read_file() const;
  void write_file(const LinkRecordEntries& entries) const;
  void remove_file() const;
  // Brings the hotspot profiles down and deletes them and brings the previous connection up;
  // the file goes, or keeps the profiles whose steps could not run.
  boost::asio::awaitable<void> finish(const WifiPlatform& platform,
                                      const LinkRecordEntries& entries) const;

  std::filesystem::path file_;
  std::shared_ptr<runtime::AsyncMutex<State>> state_;
};

}  // namespace tavio::quorvelle::wifi
