#include "app/quorvelle/bulk_download/compared_copies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plugins/quorvelle/dto/device_state_dto.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kComparedTarget = "app::quorvelle::bulk_download::dedup";

}  // namespace

ComparedCopies::Key ComparedCopies::key_of(const storage::SyncTrackingRecord& row,
                                           const ListedFile& file) {
  return {row.user_id,         row.device_serial,           file.folder, file.name, file.size,
          row.device_filename, row.file_sha256.value_or("")};
}

std::optional<RecorderCopy> ComparedCopies::find(const storage::SyncTrackingRecord& row,
                                                 const ListedFile& file) const {
  std::lock_guard lock(mutex_);
  auto found = verdicts_.find(key_of(row, file));
  if (found == verdicts_.end()) return std::nullopt;
  return found->second;
}

void ComparedCopies::remember(const storage::SyncTrackingRecord& row, const ListedFile& file,
                              RecorderCopy verdict) {
  if (verdict == RecorderCopy::unknown) return;
  std::lock_guard lock(mutex_);
  verdicts_.insert_or_assign(key_of(row, file), verdict);
}

void ComparedCopies::keep_listed(std::string_view user_id, const std::vector<ListedFile>& listed) {
  std::lock_guard lock(mutex_);
  std::erase_if(verdicts_, [&](const auto& entry) {
    const auto& [user, serial, folder, name, size, row_name, digest] = entry.first;
    if (user != user_id) return false;
    return std::ranges::none_of(listed, [&](const ListedFile& file) {
      return file.folder == folder && file.name == name && file.size == size;
    });
  });
}

void ComparedCopies::forget_all() {
  std::lock_guard lock(mutex_);
  verdicts_.clear();
}

std::shared_ptr<ComparedCopies> program_compared_copies(const shell::AppHandle& app) {
  if (auto kept = app.try_state<ComparedCopies>()) return kept;
  auto made = std::make_shared<ComparedCopies>();
  if (!app.manage(made)) {
    // Another start managed its own first.
    auto kept = app.try_state<ComparedCopies>();
    return kept ? kept : made;
  }
  std::weak_ptr<ComparedCopies> weak = made;
  auto forget = [weak](std::string_view why) {
    auto copies = weak.lock();
    if (!copies) return;
    TAVIO_DEBUG(kComparedTarget, "[bulk_download] {}: compared recorder files are compared again",
                why);
    copies->forget_all();
  };
  (void)app.listen("quorvelle:state_changed", [forget](const shell::Event& event) {
    auto state = tavio::quorvelle::read_device_state(event.payload);
    if (!state) return;
    const auto tag = state->tag();
    if (tag == "disconnected" || tag == "reconnecting") forget("Recorder disconnected");
  });
  (void)app.listen("quorvelle:usb_volume_unmounted",
                   [forget](const shell::Event&) { forget("Recorder volume unmounted"); });
  return made;
}

}  // namespace tavio::app::quorvelle
