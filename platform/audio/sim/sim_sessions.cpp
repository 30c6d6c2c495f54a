/*
 * Serves scripted endpoints, sessions, processes and icons through the platform's session
 * interfaces. The setters store the answers, and the overriding methods hand back copies of them,
 * some also counting how often they were asked. Each object guards its state with its own mutex,
 * so the script can change from another thread between two calls.
 */
#include "platform/audio/sim/sim_sessions.h"

namespace tavio::platform::audio::sim {

void SimSessionEndpoint::set_sessions(
    std::expected<std::vector<AudioSession>, SessionListFailure> sessions) {
  std::lock_guard lock(mu_);
  sessions_ = std::move(sessions);
}

std::expected<std::vector<AudioSession>, SessionListFailure> SimSessionEndpoint::sessions() {
  std::lock_guard lock(mu_);
  return sessions_;
}

// The slot and the caller share one endpoint, so a later set_sessions on the returned pointer also
// shows through slot lists already handed out.
std::shared_ptr<SimSessionEndpoint> SimAudioSessionEnumerator::add_endpoint() {
  auto endpoint = std::make_shared<SimSessionEndpoint>();
  std::lock_guard lock(mu_);
  slots_.emplace_back(endpoint);
  return endpoint;
}

void SimAudioSessionEnumerator::add_failing_endpoint(std::string text) {
  std::lock_guard lock(mu_);
  slots_.emplace_back(std::unexpected(std::move(text)));
}

void SimAudioSessionEnumerator::clear_endpoints() {
  std::lock_guard lock(mu_);
  slots_.clear();
}

// A failure set here is returned by each later render_endpoints until nullopt is passed; the slots
// are kept meanwhile.
void SimAudioSessionEnumerator::fail(std::optional<SessionEnumerationFailure> failure) {
  std::lock_guard lock(mu_);
  failure_ = std::move(failure);
}

std::size_t SimAudioSessionEnumerator::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::expected<std::vector<EndpointSlot>, SessionEnumerationFailure>
SimAudioSessionEnumerator::render_endpoints() {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so failed calls count too.
  ++calls_;
  if (failure_) return std::unexpected(*failure_);
  return slots_;
}

void SimProcessTable::add(ProcessEntry entry) {
  std::lock_guard lock(mu_);
  // A pid already in the table gets the new entry in place of the old one.
  processes_.insert_or_assign(entry.pid, std::move(entry));
}

void SimProcessTable::remove(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  processes_.erase(pid);
}

std::size_t SimProcessTable::snapshots_taken() const {
  std::lock_guard lock(mu_);
  return snapshots_;
}

std::vector<ProcessEntry> SimProcessTable::snapshot() {
  std::lock_guard lock(mu_);
  ++snapshots_;
  std::vector<ProcessEntry> out;
  for (const auto& [pid, entry] : processes_) out.push_back(entry);
  return out;
}

bool SimProcessTable::is_running(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  return processes_.contains(pid);
}

void SimIconLoader::set_icon(const std::filesystem::path& exe_path, RgbaImage image) {
  std::lock_guard lock(mu_);
  icons_.insert_or_assign(exe_path, std::move(image));
}

std::size_t SimIconLoader::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<RgbaImage> SimIconLoader::small_icon(const std::filesystem::path& exe_path) {
  std::lock_guard lock(mu_);
  // Misses count as well as hits.
  ++requests_;
  if (auto it = icons_.find(exe_path); it != icons_.end()) return it->second;
  return std::nullopt;
}

}  // namespace tavio::platform::audio::sim
