#pragma once
// The recordings this process is working on: a tracking key is entered when its row says the
// encrypted copy is in the offline cache and a session task is about to take it, and left when
// that task's completion object goes away (run or not) or the work ends without a task. A row
// in the store whose key is not here was left by an ended process, so nobody will finish it
// unless it is submitted again.

#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle::storage {

class InFlightRecordings {
 public:
  // False when the key is already held (someone else is working on it).
  bool enter(const SyncTrackingKey& key);
  void leave(const SyncTrackingKey& key);
  bool contains(const SyncTrackingKey& key) const;
  std::size_t size() const;

 private:
  using Entry = std::tuple<std::string, std::string, std::string>;
  static Entry entry(const SyncTrackingKey& key);

  mutable std::mutex mutex_;
  std::set<Entry> keys_;
};

// Holds one key of the registry for as long as it lives.
class InFlightClaim {
 public:
  // None when the key is already held.
  static std::unique_ptr<InFlightClaim> take(std::shared_ptr<InFlightRecordings> registry,
                                             SyncTrackingKey key);
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;
  ~InFlightClaim() { registry_->leave(key_); }

  const SyncTrackingKey& key() const { return key_; }

 private:
  InFlightClaim(std::shared_ptr<InFlightRecordings> registry, SyncTrackingKey key)
      : registry_(std::move(registry)), key_(std::move(key)) {}
  std::shared_ptr<InFlightRecordings> registry_;
  SyncTrackingKey key_;
};

}  // namespace tavio::app::quorvelle::storage
