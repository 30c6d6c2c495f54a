#pragma once
// The application's identifier, which names its folders and its single-instance socket. Light
// on purpose: the steps before the context exists need it too.

#include <string_view>

namespace tavio::app::context {

inline constexpr std::string_view kAppIdentifier = "com.Tavio.dev";

}  // namespace tavio::app::context
