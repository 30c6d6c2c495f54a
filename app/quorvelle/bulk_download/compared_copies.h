#pragma once
// What a run found when it compared a file on the recorder with the row that tracks its name.
// Comparing a row that keeps a digest means fetching the whole file (minutes over Bluetooth LE),
// so a run does it at most once per file: its retry pass, and every later pass of the run, take
// the verdict found before. A later run compares again, right before it retries a delete.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

enum class RecorderCopy { same, other, unknown };

class ComparedCopies {
 public:
  // The verdict for the row as it is now (its digest included) and the size the recorder lists.
  std::optional<RecorderCopy> find(const storage::SyncTrackingRecord& row,
                                   std::uint64_t listed_size) const;
  // `unknown` is not kept: a failed fetch is tried again.
  void remember(const storage::SyncTrackingRecord& row, std::uint64_t listed_size,
                RecorderCopy verdict);

 private:
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::uint64_t>;
  static Key key_of(const storage::SyncTrackingRecord& row, std::uint64_t listed_size);
  mutable std::mutex mutex_;
  std::map<Key, RecorderCopy> verdicts_;
};

}  // namespace tavio::app::quorvelle
