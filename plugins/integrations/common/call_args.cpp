/*
 * Reads call arguments as strict types. Each typed reader fetches the JSON through value(), passes
 * a rejection from there on unchanged, and words its own type or range failure through invalid(),
 * so both kinds reach the caller as a Rejection.
 */
#include "plugins/integrations/common/call_args.h"

#include <fmt/format.h>

#include <limits>

#include "base/record_reader.h"

namespace tavio::integrations {

std::expected<std::string, Rejection> CallArgs::text(std::string_view key) const {
  auto raw = value(key);
  if (!raw) return std::unexpected(std::move(raw).error());
  // Checked before get, which would throw on a value that is not a string.
  if (!raw->is_string()) return std::unexpected(invalid(key, json::invalid_type(*raw, "a string")));
  return raw->get<std::string>();
}

std::expected<std::int32_t, Rejection> CallArgs::i32(std::string_view key) const {
  auto raw = value(key);
  if (!raw) return std::unexpected(std::move(raw).error());
  auto n = read_integer(*raw, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max(), "i32");
  if (!n) return std::unexpected(invalid(key, n.error()));
  // The bounds above make this narrowing lossless: 2147483648 is refused here, while i64 accepts
  // it.
  return static_cast<std::int32_t>(*n);
}

std::expected<std::int64_t, Rejection> CallArgs::i64(std::string_view key) const {
  auto raw = value(key);
  if (!raw) return std::unexpected(std::move(raw).error());
  auto n = read_integer(*raw, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), "i64");
  if (!n) return std::unexpected(invalid(key, n.error()));
  return *n;
}

std::expected<nlohmann::json, Rejection> CallArgs::value(std::string_view key) const {
  return call_.arg<nlohmann::json>(key);
}

}  // namespace tavio::integrations
