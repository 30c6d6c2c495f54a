/*
 * Keeps the scripted faults by operation name, with one-time queues and standing faults apart, and
 * hands them out through take, which also counts calls, all under one mutex.
 */
#include "platform/ble/sim/sim_faults.h"

namespace tavio::platform::ble::sim {

void FaultScript::add(std::string operation, Fault fault) {
  std::lock_guard lock(mu_);
  once_[std::move(operation)].push_back(std::move(fault));
}

void FaultScript::forever(std::string operation, Fault fault) {
  std::lock_guard lock(mu_);
  always_[std::move(operation)] = std::move(fault);
}

// Call counts are kept, so calls() still covers what ran before.
void FaultScript::clear() {
  std::lock_guard lock(mu_);
  once_.clear();
  always_.clear();
}

std::optional<Fault> FaultScript::take(std::string_view operation) {
  std::lock_guard lock(mu_);
  auto counted = calls_.find(operation);
  if (counted == calls_.end()) counted = calls_.emplace(std::string(operation), 0).first;
  ++counted->second;
  // One-time faults go first, oldest first; a standing fault is copied, not removed. With one add
  // and one forever, the first call gets the added fault and later calls the standing one.
  if (auto it = once_.find(operation); it != once_.end() && !it->second.empty()) {
    Fault fault = std::move(it->second.front());
    it->second.pop_front();
    return fault;
  }
  if (auto it = always_.find(operation); it != always_.end()) return it->second;
  return std::nullopt;
}

std::size_t FaultScript::calls(std::string_view operation) const {
  std::lock_guard lock(mu_);
  const auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace tavio::platform::ble::sim
