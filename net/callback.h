#pragma once
// Internal: a one-shot, move-only callback that may be invoked from any thread.

#include <functional>

namespace tavio::net::detail {

template <typename T>
using Callback = std::move_only_function<void(T)>;

}  // namespace tavio::net::detail
