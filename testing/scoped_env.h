#pragma once
// Sets an environment variable while it lives and puts the previous value back (an unset
// variable is unset again). Process-wide: not while other threads read the environment.

#include <optional>
#include <string>

namespace tavio::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace tavio::testing
