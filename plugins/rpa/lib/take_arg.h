#pragma once
// Decoding one argument inside a command task: on failure the call is rejected with the
// shell's text and the task returns.

#include <nlohmann/json.hpp>

#include <expected>
#include <utility>

#include "shell/call.h"

namespace tavio::rpa {

template <typename T>
bool take(const shell::Call& call, std::expected<T, nlohmann::json> decoded, T& out) {
  if (!decoded) {
    call.reject(std::move(decoded.error()));
    return false;
  }
  out = std::move(*decoded);
  return true;
}

}  // namespace tavio::rpa
