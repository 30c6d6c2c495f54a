/*
 * Deletes the path of a guard that is still armed when it is destroyed. A failed deletion is only
 * logged, as a destructor has no caller to return it to.
 */
#include "app/quorvelle/bulk_download/temp_file_guard.h"

#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {

TempFileGuard::~TempFileGuard() {
  if (!path_) return;
  std::error_code ec;
  // Looks at a link itself, not its target, so a link to a folder is removed as a link and the
  // folder's contents stay.
  const auto status = std::filesystem::symlink_status(*path_, ec);
  if (ec || !std::filesystem::exists(status)) return;
  if (std::filesystem::is_directory(status)) {
    std::filesystem::remove_all(*path_, ec);
  } else {
    std::filesystem::remove(*path_, ec);
  }
  if (ec) {
    TAVIO_WARN("app::quorvelle::bulk_download::completion",
               "[bulk_download] TempFileGuard: failed to delete {}: {}",
               redacted_file_name(path_->string()), ec.message());
  }
}

}  // namespace tavio::app::quorvelle
