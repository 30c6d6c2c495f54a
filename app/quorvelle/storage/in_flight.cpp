#include "app/quorvelle/storage/in_flight.h"

namespace tavio::app::quorvelle::storage {

InFlightRecordings::Entry InFlightRecordings::entry(const SyncTrackingKey& key) {
  return {key.user_id, key.device_serial, key.device_filename};
}

bool InFlightRecordings::enter(const SyncTrackingKey& key) {
  std::lock_guard lock(mutex_);
  return keys_.insert(entry(key)).second;
}

void InFlightRecordings::leave(const SyncTrackingKey& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(entry(key));
}

bool InFlightRecordings::contains(const SyncTrackingKey& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(entry(key));
}

std::size_t InFlightRecordings::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

std::unique_ptr<InFlightClaim> InFlightClaim::take(std::shared_ptr<InFlightRecordings> registry,
                                                   SyncTrackingKey key) {
  if (!registry->enter(key)) return nullptr;
  return std::unique_ptr<InFlightClaim>(new InFlightClaim(std::move(registry), std::move(key)));
}

}  // namespace tavio::app::quorvelle::storage
