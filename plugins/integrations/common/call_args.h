#pragma once
// Strict reading of a plugin call's arguments, one key after another in the command's order.
// A text is a JSON string only; an integer a JSON integer within its width (no fraction, no
// exponent, no quoted number); null is a wrong type. A failure is the shell's invalid-argument
// text, e.g.
//   invalid args `siteId` for command `get_appointment_sessions`: invalid value: integer
//   `2147483648`, expected i32

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/record_reader.h"
#include "shell/call.h"

namespace tavio::integrations {

using Rejection = nlohmann::json;

class CallArgs {
 public:
  explicit CallArgs(const shell::Call& call) : call_(call) {}

  std::expected<std::string, Rejection> text(std::string_view key) const;
  std::expected<std::int32_t, Rejection> i32(std::string_view key) const;
  std::expected<std::int64_t, Rejection> i64(std::string_view key) const;
  // The value as it came, for records with a reader of their own.
  std::expected<nlohmann::json, Rejection> value(std::string_view key) const;

  Rejection invalid(std::string_view key, std::string_view detail) const {
    return call_.invalid_args(key, detail);
  }

 private:
  const shell::Call& call_;
};

// The reading of one integer of a width ("i32", "i64"): the value, or the failure text.
using json::read_integer;

}  // namespace tavio::integrations
