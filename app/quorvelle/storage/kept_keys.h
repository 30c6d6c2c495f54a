#pragma once
// Recording keys kept for recordings that have left the recorder. A cached copy is encrypted
// under the recorder's binding code, and forgetting the recorder deletes that code; the copy must
// still decrypt until it is sent. Each key is kept in the credential store, like the binding code,
// under an id of its own; the row of each recording names the id and the store lists every id, so
// that a key goes once no recording waiting to be sent names it. Key texts never reach a log.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/storage/sync_storage.h"

namespace tavio::app::quorvelle {

struct QuorvelleSyncState;

namespace storage {

// The credential store's entries of kept keys, by id. Blocking; errors are texts for a log line
// (never holding a secret).
class KeptKeySecrets {
 public:
  virtual ~KeptKeySecrets() = default;
  // None when no entry exists.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view id) = 0;
  virtual std::expected<void, std::string> write(std::string_view id, std::string_view secret) = 0;
  // A missing entry counts as removed.
  virtual std::expected<void, std::string> remove(std::string_view id) = 0;
};

// The credential store account of a kept key.
std::string kept_key_account(std::string_view id);

// What one run (a bulk download, a retry) read of the kept keys, so that each entry is read from
// the credential store once per run instead of once per recording. Only reads that succeeded are
// kept. A release of keys (which may come from another command meanwhile) makes it forget what it
// read.
class KeptKeyCache {
 public:
  using Read = std::expected<std::optional<std::string>, std::string>;
  // What was read under `id` since the last release; none when it was not read.
  std::optional<Read> find(std::string_view id, std::uint64_t releases);
  void remember(std::string_view id, Read read, std::uint64_t releases);

 private:
  void forget_if_released(std::uint64_t releases);
  std::mutex mutex_;
  std::uint64_t releases_ = 0;
  std::map<std::string, Read, std::less<>> reads_;
};

}  // namespace storage

// Runs `record` under the store lock with the id of a kept copy of `secret` (kept now when no
// kept key holds it yet; none when keys are not kept or keeping failed). A release waits until
// the row naming the id is written, so the id it gets is never let go under it. `cache` (may be
// null): the run's reads of the kept keys.
using RecordWithKeyId = std::function<storage::SyncStorage::Result<std::int64_t>(
    storage::SyncStorage&, const std::optional<std::string>& key_id)>;
boost::asio::awaitable<storage::SyncStorage::Result<std::int64_t>> record_with_kept_key(
    QuorvelleSyncState& state, std::optional<std::string> secret, RecordWithKeyId record,
    storage::KeptKeyCache* cache = nullptr);

// Whether a recording whose key is `secret` may leave the recorder once its row is written with
// `key_id`: its cached copy must still decrypt after a forget. Only a key the program meant to
// keep and could not holds it back.
bool key_kept_for(const QuorvelleSyncState& state, const std::optional<std::string>& secret,
                  const std::optional<std::string>& key_id);

// The secret kept under `id`: none without an id or a kept key, or when the entry is gone; the
// credential store's error (a text for a log line) when the entry cannot be read.
boost::asio::awaitable<storage::KeptKeyCache::Read> kept_key_secret(
    QuorvelleSyncState& state, const std::optional<std::string>& id,
    storage::KeptKeyCache* cache = nullptr);

// Lets go of every kept key no waiting recording names. A key whose entry cannot be removed stays
// listed for the next time. Runs at the start of each run, before it keeps or reads any key, and
// once a recording's upload is answered.
boost::asio::awaitable<void> release_unneeded_keys(QuorvelleSyncState& state);

}  // namespace tavio::app::quorvelle
