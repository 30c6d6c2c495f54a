#pragma once
// A value built on first access, exactly once: concurrent first accesses wait for that one
// build, later ones read without locking. A build that fails stores its error text, which
// every later access gets; nothing is ever rebuilt.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tavio::app::dictation {

template <typename T>
class OnceSlot {
 public:
  using Value = std::expected<T, std::string>;

  const Value& get(const std::function<Value()>& build) {
    std::call_once(once_, [&] { value_.emplace(build()); });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<Value> value_;
};

}  // namespace tavio::app::dictation
