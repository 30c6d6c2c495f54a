#include "app/audio/windows_audio_sessions/audio_session_processes.h"

#include <stdexcept>

#include "app/audio/windows_audio_sessions/debug_text.h"
#include "app/audio/windows_audio_sessions/icon_data_url.h"
#include "app/audio/windows_audio_sessions/process_naming.h"
#include "base/log.h"

namespace tavio::app::audio {

namespace {

constexpr const char* kTarget = "app::audio::windows_audio_sessions";

using platform::audio::SessionEnumerationFailure;
using platform::audio::SessionListFailure;
using platform::audio::SessionState;

std::string enumeration_error(const SessionEnumerationFailure& f) {
  switch (f.stage) {
    case SessionEnumerationFailure::Stage::device_enumerator:
      return "Device enumerator failed: " + f.text;
    case SessionEnumerationFailure::Stage::render_devices:
      return "Failed to get render devices: " + f.text;
    case SessionEnumerationFailure::Stage::device_count:
      return "Failed to get device count: " + f.text;
  }
  return f.text;
}

}  // namespace

AudioSessionProcesses::AudioSessionProcesses(
    std::shared_ptr<platform::audio::AudioSessionEnumerator> sessions,
    std::shared_ptr<platform::audio::ProcessTable> processes,
    std::shared_ptr<platform::audio::ProcessIconLoader> icons)
    : sessions_(std::move(sessions)), processes_(std::move(processes)), icons_(std::move(icons)) {}

void AudioSessionProcesses::note_cache_lock(bool poisoned) {
  if (poisoned) TAVIO_WARN(kTarget, "[Windows Audio] Process cache mutex was poisoned, recovering");
}

void AudioSessionProcesses::note_snapshot_lock(bool poisoned) {
  if (poisoned) {
    TAVIO_WARN(kTarget, "[Windows Audio] Process snapshot mutex was poisoned, recovering");
  }
}

std::expected<std::vector<AudioSessionProcess>, std::string>
AudioSessionProcesses::list_audio_session_processes() {
  auto result = enumerate_audio_session_processes();
  if (result) {
    if (enumeration_failing_.exchange(false)) {
      TAVIO_INFO(kTarget, "[Windows Audio] Process enumeration recovered after previous failures");
    }
    return result;
  }
  if (!enumeration_failing_.exchange(true)) {
    TAVIO_WARN(kTarget,
               "[Windows Audio] Process enumeration failed: {} (subsequent identical failures "
               "will be suppressed at debug until recovery)",
               result.error());
  } else {
    TAVIO_DEBUG(kTarget, "[Windows Audio] Process enumeration still failing: {}", result.error());
  }
  return result;
}

std::expected<std::set<std::uint32_t>, std::string> AudioSessionProcesses::active_process_ids() {
  auto endpoints = sessions_->render_endpoints();
  if (!endpoints) return std::unexpected(enumeration_error(endpoints.error()));
  std::set<std::uint32_t> active;
  for (std::size_t index = 0; index < endpoints->size(); ++index) {
    const auto& slot = (*endpoints)[index];
    if (!slot) {
      TAVIO_WARN(kTarget, "Failed to get device at index {}: {}", index, slot.error());
      continue;
    }
    auto sessions = (*slot)->sessions();
    if (!sessions) {
      const SessionListFailure& f = sessions.error();
      if (f.stage == SessionListFailure::Stage::session_manager) {
        TAVIO_DEBUG(kTarget, "Device has no session manager: {}", f.text);
      } else if (f.stage == SessionListFailure::Stage::session_enumerator) {
        TAVIO_DEBUG(kTarget, "Failed to get session enumerator: {}", f.text);
      }
      continue;
    }
    for (const auto& session : *sessions) {
      if (session.state != SessionState::active) continue;
      // The system-sounds session belongs to no process.
      if (!session.process_id || *session.process_id == 0) continue;
      active.insert(*session.process_id);
    }
  }
  return active;
}

std::vector<CachedProcessInfo> AudioSessionProcesses::refresh_cache(
    const std::set<std::uint32_t>& active) {
  const auto table = processes_->snapshot();
  std::map<std::uint32_t, const platform::audio::ProcessEntry*> by_pid;
  for (const auto& entry : table) by_pid.emplace(entry.pid, &entry);

  std::vector<std::uint32_t> unknown;
  {
    auto cache = cache_.lock();
    note_cache_lock(cache.was_poisoned());
    for (std::uint32_t pid : active) {
      if (!cache->contains(pid)) unknown.push_back(pid);
    }
  }

  // Names and icons are worked out without the lock: icon loading reads files.
  std::vector<CachedProcessInfo> fresh;
  for (std::uint32_t pid : unknown) {
    auto it = by_pid.find(pid);
    if (it == by_pid.end()) continue;  // ended meanwhile
    const auto& entry = *it->second;
    CachedProcessInfo info{pid, entry.exe_name, std::nullopt};
    if (entry.exe_path) {
      if (auto image = icons_->small_icon(*entry.exe_path)) info.icon_data_url = icon_data_url(*image);
    }
    fresh.push_back(std::move(info));
  }

  std::vector<CachedProcessInfo> copy;
  auto cache = cache_.lock();
  note_cache_lock(cache.was_poisoned());
  for (auto& info : fresh) cache->try_emplace(info.pid, std::move(info));
  std::erase_if(*cache, [&](const auto& item) { return !by_pid.contains(item.first); });
  for (const auto& [pid, info] : *cache) copy.push_back(info);
  return copy;
}

std::expected<std::vector<AudioSessionProcess>, std::string>
AudioSessionProcesses::enumerate_audio_session_processes() {
  auto active = active_process_ids();
  if (!active) return std::unexpected(active.error());
  auto list = name_processes(refresh_cache(*active));
  log_change(list);
  return list;
}

void AudioSessionProcesses::log_change(const std::vector<AudioSessionProcess>& list) {
  std::set<std::string> names;
  for (const auto& p : list) names.insert(p.name);

  std::vector<std::string> added;
  std::vector<std::string> removed;
  bool first = false;
  {
    auto snapshot = snapshot_.lock();
    note_snapshot_lock(snapshot.was_poisoned());
    if (snapshot->has_value() && **snapshot == names) {
      TAVIO_DEBUG(kTarget, "[Windows Audio] Process loopback list unchanged | count={}",
                  list.size());
      return;
    }
    first = !snapshot->has_value();
    const std::set<std::string> old = snapshot->value_or(std::set<std::string>{});
    for (const auto& n : names) {
      if (!old.contains(n)) added.push_back(n);
    }
    for (const auto& n : old) {
      if (!names.contains(n)) removed.push_back(n);
    }
    *snapshot = names;
  }
  TAVIO_LOG_FIELDS(::tavio::log::Level::info, kTarget,
                   ({{"process_count", std::to_string(list.size())},
                     {"added", list_text(added)},
                     {"removed", list_text(removed)},
                     {"first_enumeration", first ? "true" : "false"}}),
                   "[Windows Audio] Process loopback list changed");
}

bool AudioSessionProcesses::process_is_running(std::uint32_t pid) {
  return processes_->is_running(pid);
}

void AudioSessionProcesses::poison_cache_for_test() {
  try {
    auto guard = cache_.lock();
    throw std::runtime_error("poisoned for test");
  } catch (const std::runtime_error&) {
  }
}

void AudioSessionProcesses::poison_snapshot_for_test() {
  try {
    auto guard = snapshot_.lock();
    throw std::runtime_error("poisoned for test");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace tavio::app::audio
