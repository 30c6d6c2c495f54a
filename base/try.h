#pragma once
// Error propagation for std::expected in one line:
//   auto value = TAVIO_TRY(read_config(path));      // in a plain function
//   auto result = co_await request();                // in a coroutine: await first,
//   auto reply = TAVIO_CO_TRY(std::move(result));     // then unwrap
// On error the enclosing function returns std::unexpected(error); the error type must convert.
// g++ 12 crashes on a co_await inside the macro's statement expression, hence the two steps.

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

#define TAVIO_CO_TRY(expr)                                               \
  ({                                                                     \
    auto&& tavio_try_result_ = (expr);                                   \
    if (!tavio_try_result_) co_return std::unexpected(std::move(tavio_try_result_).error()); \
    ::tavio::detail::take_value(std::move(tavio_try_result_));           \
  })
