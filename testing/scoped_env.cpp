/*
 * Copies the old value before overwriting it, since getenv's pointer need not survive setenv;
 * whether a copy exists tells the destructor to restore or unset.
 */
#include "testing/scoped_env.h"

#include <cstdlib>

namespace tavio::testing {

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tavio::testing
