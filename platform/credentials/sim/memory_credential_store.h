#pragma once
// The credential store kept in memory, for tests and TAVIO_PLATFORM=sim runs. Failures can be
// scripted per operation and account to reach the callers' error paths.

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

  std::expected<std::string, CredentialError> read(std::string_view service, std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override;

  // Every later `operation` on `account` (any service) fails with `error` until cleared.
  void fail_for_test(Operation operation, std::string account, CredentialError error);
  void clear_failures_for_test();

 private:
  std::optional<CredentialError> failure(Operation operation, std::string_view account) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<std::pair<Operation, std::string>, CredentialError> failures_;
};

}  // namespace tavio::platform::credentials::sim
