#pragma once
// Small rules the bulk download applies to names and rows coming from the recorder.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quorvelle/bulk_download/device_manager_access.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/storage/db.h"
#include "app/quorvelle/storage/run_slot.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::app::quorvelle {

// Device folder and file names become local path components and fields of device commands
// ("APP&U&" + dir + "&" + name). Any UTF-8 name is synced but these: empty, ".", "..", names
// holding "/", "\", ":", "&", NUL or another control byte, text that is not UTF-8, and the
// reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9 before the first ".", any case).
// Refusal: Transfer "Unsafe device filename rejected: " + the name + why and what to do.
std::expected<void, BulkSyncError> validate_device_filename(std::string_view name);
// Both parts of a device path; the refusal names the part that failed.
std::expected<void, BulkSyncError> validate_device_file(std::string_view dir,
                                                        std::string_view name);

// 20240315_093012 -> 2024-03-15T09:30:12; none for anything that is not a session id.
std::optional<std::string> sess_id_to_recording_timestamp(std::string_view session_id);

// Whether a form of the session id occurs in one of the names as a whole token (neither
// neighbour an ASCII letter or digit).
bool sess_id_in_filenames(std::string_view session_id, const std::vector<std::string>& filenames);

// Drops empty names and names starting with "." (one info line each), order kept.
std::vector<std::string> skip_hidden_entry(std::vector<std::string> dirs);

bool is_interrupted_live_recording(std::string_view source_type, std::string_view status);

// The first column of every row; NULLs are passed over; a failing row fails the whole.
std::expected<std::vector<std::string>, storage::DbError> collect_stopping_filenames(
    storage::DbStatement& rows);

// Tells the device manager (when there is one) that no bulk sync runs any more, on a detached
// task; the caller does not wait and never sees a failure. The task counts among `releases`
// while it runs.
void bulk_run_guard_release(const DeviceManagerAccessor& device_manager, runtime::Runtime& rt,
                            const std::shared_ptr<RunReleases>& releases = nullptr);

}  // namespace tavio::app::quorvelle
