#include "app/quorvelle/bulk_download/compared_copies.h"

namespace tavio::app::quorvelle {

ComparedCopies::Key ComparedCopies::key_of(const storage::SyncTrackingRecord& row,
                                           std::uint64_t listed_size) {
  return {row.user_id, row.device_serial, row.device_filename, row.file_sha256.value_or(""),
          listed_size};
}

std::optional<RecorderCopy> ComparedCopies::find(const storage::SyncTrackingRecord& row,
                                                 std::uint64_t listed_size) const {
  std::lock_guard lock(mutex_);
  auto found = verdicts_.find(key_of(row, listed_size));
  if (found == verdicts_.end()) return std::nullopt;
  return found->second;
}

void ComparedCopies::remember(const storage::SyncTrackingRecord& row, std::uint64_t listed_size,
                              RecorderCopy verdict) {
  if (verdict == RecorderCopy::unknown) return;
  std::lock_guard lock(mutex_);
  verdicts_.insert_or_assign(key_of(row, listed_size), verdict);
}

}  // namespace tavio::app::quorvelle
