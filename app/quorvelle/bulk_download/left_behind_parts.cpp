#include "app/quorvelle/bulk_download/left_behind_parts.h"

#include <string>
#include <vector>

#include "app/quorvelle/transfer/part_file.h"
#include "base/log.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kLeftBehindTarget = "app::quorvelle::bulk_download::left_behind_parts";

std::size_t remove_all(const std::vector<std::filesystem::path>& paths) {
  std::size_t removed = 0;
  for (const auto& path : paths) {
    std::error_code ignored;
    if (std::filesystem::remove(path, ignored)) ++removed;
  }
  return removed;
}

}  // namespace

boost::asio::awaitable<std::size_t> remove_left_behind_part_files(QuorvelleSyncState& state,
                                                                  std::filesystem::path cache) {
  auto found = find_part_files_under(cache);
  std::size_t removed = remove_all(found.ours);
  if (found.old_form.empty()) co_return removed;
  std::vector<std::filesystem::path> unnamed;
  {
    auto store = co_await state.storage.lock();
    for (const auto& path : found.old_form) {
      auto named = store->names_encrypted_copy(path.string());
      if (!named) {
        // Unknown: it may be the only copy of a recording.
        TAVIO_WARN(kLeftBehindTarget,
                   "[bulk_download] Kept a possible partial download: its row could not be read: "
                   "{}",
                   named.error().message());
        continue;
      }
      if (!*named) unnamed.push_back(path);
    }
  }
  removed += remove_all(unnamed);
  co_return removed;
}

}  // namespace tavio::app::quorvelle
