#pragma once
// Error propagation for std::expected in one line:
//   auto value = TAVIO_TRY(read_config(path));
// On error the enclosing function returns std::unexpected(error); the error type must convert.
// Plain functions only: g++ 12 miscompiles or crashes on statement expressions in coroutines,
// so coroutines write the check out (`if (!r) co_return std::unexpected(r.error());`).

#include <expected>
#include <utility>

namespace tavio::detail {
template <typename T, typename E>
T take_value(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <typename E>
void take_value(std::expected<void, E>&&) {}
}  // namespace tavio::detail

#define TAVIO_TRY(expr)                                                  \
  ({                                                                     \
    auto&& tavio_try_result_ = (expr);                                   \
    if (!tavio_try_result_) return std::unexpected(std::move(tavio_try_result_).error()); \
    ::tavio::detail::take_value(std::move(tavio_try_result_));           \
  })
