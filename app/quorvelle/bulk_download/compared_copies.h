#pragma once
// What the program found when it compared a file on the recorder with the row that tracks its
// name. Comparing a row that keeps a digest means fetching the whole file (minutes over Bluetooth
// LE), so a file is compared at most once while the recorder stays connected and every listing
// since shows it in the same folder under the same name and size: later passes and later bulk
// runs of the program take the verdict found before. A listing that lacks the file, or the
// recorder going away, drops the verdict, so that a new recording of the same size under the
// name is never taken for the compared one.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/quorvelle/storage/sync_tracking_record.h"
#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

enum class RecorderCopy { same, other, unknown };

// A file as a listing of the recorder shows it.
struct ListedFile {
  std::string folder;
  std::string name;
  std::uint64_t size = 0;
};

class ComparedCopies {
 public:
  // The verdict for the row as it is now (its digest included) and the file as listed.
  std::optional<RecorderCopy> find(const storage::SyncTrackingRecord& row,
                                   const ListedFile& file) const;
  // `unknown` is not kept: a failed fetch is tried again.
  void remember(const storage::SyncTrackingRecord& row, const ListedFile& file,
                RecorderCopy verdict);
  // A complete or partial listing for `user_id`: every verdict of that user whose file the
  // listing does not show as it was compared goes, whatever serial its row is kept under (a live
  // row is kept under the recorder's own serial, which need not be the run's). Only one recorder
  // is listed at a time, so a verdict dropped for another one costs only a comparison.
  void keep_listed(std::string_view user_id, const std::vector<ListedFile>& listed);
  // The recorder went away: none of its files is known to be the one compared any more.
  void forget_all();

 private:
  // User, serial, folder, name, listed size, the row's file name and the row's digest.
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::uint64_t,
                         std::string, std::string>;
  static Key key_of(const storage::SyncTrackingRecord& row, const ListedFile& file);
  mutable std::mutex mutex_;
  std::map<Key, RecorderCopy> verdicts_;
};

// The program's verdicts, kept as managed state of `app` from the first bulk run on and dropped
// whenever the device state says the recorder disconnected or a recorder's volume is unmounted.
std::shared_ptr<ComparedCopies> program_compared_copies(const shell::AppHandle& app);

}  // namespace tavio::app::quorvelle
