#pragma once
// The one failure of building the application context: a defect in its built-in tables.

#include <string>
#include <string_view>

namespace tavio::app::context {

class ContextError {
 public:
  explicit ContextError(std::string message) : message_(std::move(message)) {}
  std::string_view code() const { return "CONTEXT_BUILD_FAILED"; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace tavio::app::context
