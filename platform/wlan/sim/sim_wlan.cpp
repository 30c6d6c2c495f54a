#include "platform/wlan/sim/sim_wlan.h"

#include <fmt/format.h>

#include "runtime/time.h"

namespace tavio::platform::wlan::sim {

SimWlan::Outcome SimWlan::begin(SimCall call) {
  std::lock_guard lock(mu_);
  const Op op = call.op;
  calls_.push_back(std::move(call));
  auto& queue = scripts_[op];
  if (queue.empty()) return {};
  Outcome next = std::move(queue.front());
  queue.pop_front();
  return next;
}

AsyncWlanResult<void> SimWlan::finish(Outcome outcome, runtime::Duration limit) {
  if (outcome.hang) {
    co_await runtime::sleep(limit);
    co_return std::unexpected(WlanFailure{WlanFailure::Kind::timed_out, "timed out", {}});
  }
  if (outcome.failure) co_return std::unexpected(std::move(*outcome.failure));
  co_return WlanResult<void>();
}

AsyncWlanResult<std::optional<WlanConnection>> SimWlan::active_wifi_connection(
    runtime::Duration limit) {
  SimCall call{.op = Op::active, .limit = limit};
  Outcome outcome = begin(std::move(call));
  auto done = co_await finish(std::move(outcome), limit);
  if (!done) co_return std::unexpected(std::move(done.error()));
  std::lock_guard lock(mu_);
  co_return active_;
}

AsyncWlanResult<std::string> SimWlan::add_hotspot_profile(std::string name, std::string ssid,
                                                          runtime::Duration limit) {
  SimCall call{.op = Op::add, .name = name, .ssid = ssid, .limit = limit};
  Outcome outcome = begin(std::move(call));
  auto done = co_await finish(std::move(outcome), limit);
  if (!done) co_return std::unexpected(std::move(done.error()));
  std::lock_guard lock(mu_);
  std::string uuid = fmt::format("00000000-0000-4000-8000-{:012}", next_profile_++);
  profiles_[uuid] = WlanConnection{uuid, std::move(ssid)};
  co_return uuid;
}

AsyncWlanResult<void> SimWlan::bring_up(std::string uuid, std::optional<std::string> passphrase,
                                        runtime::Duration limit) {
  SimCall call{.op = Op::up, .uuid = uuid, .passphrase = std::move(passphrase), .limit = limit};
  Outcome outcome = begin(std::move(call));
  auto done = co_await finish(std::move(outcome), limit);
  if (!done) co_return done;
  std::lock_guard lock(mu_);
  if (auto it = profiles_.find(uuid); it != profiles_.end()) active_ = it->second;
  co_return done;
}

AsyncWlanResult<void> SimWlan::bring_down(std::string uuid, runtime::Duration limit) {
  SimCall call{.op = Op::down, .uuid = uuid, .limit = limit};
  Outcome outcome = begin(std::move(call));
  auto done = co_await finish(std::move(outcome), limit);
  if (!done) co_return done;
  std::lock_guard lock(mu_);
  if (active_ && active_->uuid == uuid) active_.reset();
  co_return done;
}

AsyncWlanResult<void> SimWlan::delete_profile(std::string uuid, runtime::Duration limit) {
  SimCall call{.op = Op::remove, .uuid = uuid, .limit = limit};
  Outcome outcome = begin(std::move(call));
  auto done = co_await finish(std::move(outcome), limit);
  if (!done) co_return done;
  std::lock_guard lock(mu_);
  profiles_.erase(uuid);
  if (active_ && active_->uuid == uuid) active_.reset();
  co_return done;
}

void SimWlan::set_active(std::optional<WlanConnection> connection) {
  std::lock_guard lock(mu_);
  active_ = std::move(connection);
}

void SimWlan::script(Op op, Outcome outcome) {
  std::lock_guard lock(mu_);
  scripts_[op].push_back(std::move(outcome));
}

std::vector<SimCall> SimWlan::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::map<std::string, WlanConnection> SimWlan::profiles() const {
  std::lock_guard lock(mu_);
  return profiles_;
}

}  // namespace tavio::platform::wlan::sim
