#pragma once
// Runs a file-system call on the runtime's blocking pool: shared folders may sit on a network
// drive, and their stalls must not hold up the threads that drive tasks. Outside a runtime the
// call runs inline.
// Pass a named callable (std::move(call)): g++ 12 destroys a temporary with captures that is
// built inside a co_await expression twice.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <type_traits>
#include <utility>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/io_error.h"
#include "runtime/runtime.h"

namespace tavio::gdt {

template <typename F, typename R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> off_thread(F call) {
  runtime::Runtime* rt = runtime::Runtime::current();
  if (rt == nullptr) co_return call();
  auto result = co_await rt->spawn_blocking(std::move(call));
  if (!result) {
    IoError failed = IoError::custom(IoErrorKind::other, result.error().to_string());
    if constexpr (std::is_constructible_v<typename R::error_type, IoError>) {
      co_return std::unexpected(std::move(failed));
    } else {
      co_return std::unexpected(GdtError::FileError{std::move(failed)});
    }
  }
  co_return std::move(*result);
}

}  // namespace tavio::gdt
