#pragma once
// What can go wrong on the way to an accessible object: no accessibility bus, a job that did not
// finish in time, a worker already shut down, or a call the application refused.

#include <string>
#include <string_view>

namespace tavio::platform::atspi {

struct AtspiError {
  enum class Kind { Unavailable, Timeout, Stopped, Failed };
  Kind kind = Kind::Failed;
  std::string message;

  std::string_view code() const;
};

}  // namespace tavio::platform::atspi
