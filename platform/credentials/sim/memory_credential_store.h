#pragma once
// The credential store kept in memory, for tests and TAVIO_PLATFORM=sim runs. Failures can be
// scripted per operation and account to reach the callers' error paths, and the whole store can
// be locked or out of reach as a keyring is: in this process, or through a state file that a
// test of the real program writes ("locked", "unreachable"; anything else, or no file, is open),
// read at every call.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.h"

namespace tavio::platform::credentials::sim {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { read, write, remove };
  enum class Availability { open, locked, unreachable };

  MemoryCredentialStore() = default;
  explicit MemoryCredentialStore(std::filesystem::path state_file)
      : state_file_(std::move(state_file)) {}

  std::expected<std::string, CredentialError> read(std::string_view service,
                                                   std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service,
                                              std::string_view account) override;

  // Every later `operation` on `account` (any service) fails with `error` until cleared.
  void fail_for_test(Operation operation, std::string account, CredentialError error);
  void clear_failures_for_test();
  // Every call fails with access_denied (locked) or unavailable (unreachable) until open again.
  void set_availability_for_test(Availability availability);

 private:
  std::optional<CredentialError> failure(Operation operation, std::string_view account) const;
  Availability availability() const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<std::pair<Operation, std::string>, CredentialError> failures_;
  Availability availability_ = Availability::open;
  std::filesystem::path state_file_;
};

}  // namespace tavio::platform::credentials::sim
