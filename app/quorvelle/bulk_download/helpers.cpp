#include "app/quorvelle/bulk_download/helpers.h"

#include <array>
#include <fmt/format.h>

#include "base/log.h"
#include "plugins/quorvelle/dto/device_file_names.h"
#include "plugins/quorvelle/protocol/chunked.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kHelpersTarget = "app::quorvelle::bulk_download::orchestrator";

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_reserved_device_name(std::string_view name) {
  std::string stem;
  for (char c : name.substr(0, name.find('.'))) stem.push_back(ascii_upper(c));
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  for (auto reserved : kPlain) {
    if (stem == reserved) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool occurs_as_token(std::string_view name, std::string_view form) {
  for (auto at = name.find(form); at != std::string_view::npos; at = name.find(form, at + 1)) {
    const bool open = at == 0 || !is_ascii_alnum(name[at - 1]);
    const auto end = at + form.size();
    const bool close = end == name.size() || !is_ascii_alnum(name[end]);
    if (open && close) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> device_filename_refusal(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return "it holds ':'";
  if (name.find('\0') != std::string_view::npos) return "it holds a NUL character";
  if (is_reserved_device_name(name)) return "the name is reserved on Windows";
  return tavio::quorvelle::device_name_refusal(name);
}

std::expected<void, BulkSyncError> validate_device_filename(std::string_view name) {
  if (auto why = device_filename_refusal(name)) {
    return std::unexpected(BulkSyncError(
        BulkSyncError::Kind::transfer,
        fmt::format("Unsafe device filename rejected: {} \u2014 {}; rename it on the recorder's "
                    "USB volume to sync it",
                    name, *why)));
  }
  return {};
}

std::expected<void, BulkSyncError> validate_device_file(std::string_view dir,
                                                        std::string_view name) {
  auto folder = validate_device_filename(dir);
  if (!folder) return folder;
  return validate_device_filename(name);
}

std::optional<std::string> sess_id_to_recording_timestamp(std::string_view id) {
  if (!tavio::quorvelle::protocol::is_valid_sess_id(id)) return std::nullopt;
  std::string out;
  out.reserve(19);
  out.append(id.substr(0, 4)).append("-").append(id.substr(4, 2)).append("-");
  out.append(id.substr(6, 2)).append("T").append(id.substr(9, 2)).append(":");
  out.append(id.substr(11, 2)).append(":").append(id.substr(13, 2));
  return out;
}

bool sess_id_in_filenames(std::string_view session_id, const std::vector<std::string>& filenames) {
  for (const auto& form : tavio::quorvelle::protocol::parse_sess_id(session_id)) {
    if (form.empty()) continue;
    for (const auto& name : filenames) {
      if (occurs_as_token(name, form)) return true;
    }
  }
  return false;
}

std::vector<std::string> skip_hidden_entry(std::vector<std::string> dirs) {
  std::erase_if(dirs, [](const std::string& name) {
    if (!name.empty() && name.front() != '.') return false;
    TAVIO_INFO(kHelpersTarget, "[bulk_download] Skipping hidden directory '{}'", name);
    return true;
  });
  return dirs;
}

bool is_interrupted_live_recording(std::string_view source_type, std::string_view status) {
  return source_type == "live_recording" && status == "session_created";
}

std::expected<std::vector<std::string>, storage::DbError> collect_stopping_filenames(
    storage::DbStatement& rows) {
  std::vector<std::string> names;
  while (true) {
    auto row = rows.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return names;
    auto text = rows.optional_text_at(0);
    if (!text) return std::unexpected(text.error());
    if (*text) names.push_back(std::move(**text));
  }
}

void bulk_run_guard_release(const DeviceManagerAccessor& device_manager, runtime::Runtime& rt,
                            const std::shared_ptr<RunReleases>& releases) {
  auto manager = device_manager ? device_manager() : nullptr;
  if (!manager) return;
  auto ticket = RunReleases::begin(releases);
  rt.spawn_detached(
      [](std::shared_ptr<DeviceManagerAccess> held_manager,
         [[maybe_unused]] RunReleases::Ticket held) -> boost::asio::awaitable<void> {
        co_await held_manager->request_for_bulk_download(false);
      }(std::move(manager), std::move(ticket)),
      "bulk_download bulk-sync flag release");
}

}  // namespace tavio::app::quorvelle
