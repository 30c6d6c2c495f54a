#include "platform/credentials/sim/memory_credential_store.h"

#include <fstream>

namespace tavio::platform::credentials::sim {

MemoryCredentialStore::Availability MemoryCredentialStore::availability() const {
  if (availability_ != Availability::open || state_file_.empty()) return availability_;
  std::ifstream in(state_file_);
  std::string word;
  in >> word;
  if (word == "locked") return Availability::locked;
  if (word == "unreachable") return Availability::unreachable;
  return Availability::open;
}

std::optional<CredentialError> MemoryCredentialStore::failure(Operation operation,
                                                              std::string_view account) const {
  switch (availability()) {
    case Availability::locked:
      return CredentialError{CredentialErrorKind::access_denied, "the keyring is locked"};
    case Availability::unreachable:
      return CredentialError{CredentialErrorKind::unavailable, "no keyring on the bus"};
    case Availability::open:
      break;
  }
  auto it = failures_.find({operation, std::string(account)});
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::string, CredentialError> MemoryCredentialStore::read(std::string_view service,
                                                                        std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Operation::read, account)) return std::unexpected(*error);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end())
    return std::unexpected(CredentialError{CredentialErrorKind::no_entry, ""});
  return it->second;
}

std::expected<void, CredentialError> MemoryCredentialStore::write(std::string_view service,
                                                                  std::string_view account,
                                                                  std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Operation::write, account)) return std::unexpected(*error);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<void, CredentialError> MemoryCredentialStore::remove(std::string_view service,
                                                                   std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Operation::remove, account)) return std::unexpected(*error);
  if (entries_.erase({std::string(service), std::string(account)}) == 0) {
    return std::unexpected(CredentialError{CredentialErrorKind::no_entry, ""});
  }
  return {};
}

void MemoryCredentialStore::fail_for_test(Operation operation, std::string account,
                                          CredentialError error) {
  std::lock_guard lock(mutex_);
  failures_[{operation, std::move(account)}] = std::move(error);
}

void MemoryCredentialStore::set_availability_for_test(Availability availability) {
  std::lock_guard lock(mutex_);
  availability_ = availability;
}

void MemoryCredentialStore::clear_failures_for_test() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

}  // namespace tavio::platform::credentials::sim
