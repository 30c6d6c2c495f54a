#include "plugins/rpa/types/selector_json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <string_view>

#include "plugins/rpa/types/json_values.h"

namespace tavio::rpa {
namespace {

namespace jv = json_values;
using Error = std::unexpected<std::string>;

std::string backquoted_list(std::size_t count, std::string_view (*name)(std::size_t)) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(name(i)) + "`";
  }
  return out;
}

std::string_view role_at(std::size_t i) { return role_name(static_cast<ElementRole>(i)); }
std::string_view mode_at(std::size_t i) { return match_mode_name(static_cast<MatchMode>(i)); }

std::expected<ElementRole, std::string> read_role(const nlohmann::json& value) {
  if (!value.is_string()) return Error(jv::invalid_type(value, "variant identifier"));
  const auto text = value.get<std::string>();
  if (auto role = parse_role(text)) return *role;
  return Error(jv::unknown_variant(text, backquoted_list(kElementRoleCount, role_at)));
}

std::expected<MatchMode, std::string> read_mode(const nlohmann::json& value) {
  if (!value.is_string()) return Error(jv::invalid_type(value, "variant identifier"));
  const auto text = value.get<std::string>();
  if (auto mode = parse_match_mode(text)) return *mode;
  return Error(jv::unknown_variant(text, backquoted_list(2, mode_at)));
}

// One field: null leaves it absent (where the field allows that), anything else is read.
template <typename T, typename Reader>
std::expected<void, std::string> optional_field(const nlohmann::json& value, std::optional<T>& out,
                                                Reader read) {
  if (value.is_null()) return {};
  auto read_value = read(value);
  if (!read_value) return Error(read_value.error());
  out = std::move(*read_value);
  return {};
}

using SelectorField = std::function<std::expected<void, std::string>(const nlohmann::json&,
                                                                     ElementSelector&)>;

const std::array<std::pair<std::string_view, SelectorField>, 5>& selector_fields() {
  static const std::array<std::pair<std::string_view, SelectorField>, 5> fields = {{
      {"role", [](const nlohmann::json& v, ElementSelector& s) {
         return optional_field(v, s.role, read_role);
       }},
      {"name", [](const nlohmann::json& v, ElementSelector& s) {
         return optional_field(v, s.name, jv::read_string);
       }},
      {"automationId", [](const nlohmann::json& v, ElementSelector& s) {
         return optional_field(v, s.automation_id, jv::read_string);
       }},
      {"className", [](const nlohmann::json& v, ElementSelector& s) {
         return optional_field(v, s.class_name, jv::read_string);
       }},
      {"matchMode", [](const nlohmann::json& v, ElementSelector& s) -> std::expected<void, std::string> {
         auto mode = read_mode(v);
         if (!mode) return Error(mode.error());
         s.match_mode = *mode;
         return {};
       }},
  }};
  return fields;
}

using OptionsField =
    std::function<std::expected<void, std::string>(const nlohmann::json&, FindOptions&)>;

const std::array<std::pair<std::string_view, OptionsField>, 3>& options_fields() {
  static const auto u64 = [](const nlohmann::json& v) { return jv::read_int<std::uint64_t>(v); };
  static const std::array<std::pair<std::string_view, OptionsField>, 3> fields = {{
      {"windowHandle", [](const nlohmann::json& v, FindOptions& o) {
         return optional_field(v, o.window_handle, u64);
       }},
      {"timeoutMs", [](const nlohmann::json& v, FindOptions& o) {
         return optional_field(v, o.timeout_ms, u64);
       }},
      {"maxResults", [](const nlohmann::json& v, FindOptions& o) {
         return optional_field(v, o.max_results, u64);
       }},
  }};
  return fields;
}

// Object members in key order (unknown keys skipped) or array elements in field order.
template <typename Record, std::size_t N, typename Field>
std::expected<Record, std::string> decode_record(
    const nlohmann::json& value, const std::array<std::pair<std::string_view, Field>, N>& fields,
    std::string_view what) {
  Record out;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (const auto& [name, read] : fields) {
        if (key != name) continue;
        if (auto done = read(member, out); !done) return Error(done.error());
      }
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > N) return Error(jv::too_long(value.size(), N));
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto done = fields[i].second(value[i], out); !done) return Error(done.error());
    }
    return out;
  }
  return Error(jv::invalid_type(value, what));
}

}  // namespace

std::expected<ElementSelector, std::string> decode_selector(const nlohmann::json& value) {
  return decode_record<ElementSelector>(value, selector_fields(), "struct ElementSelector");
}

std::expected<std::optional<FindOptions>, std::string> decode_find_options(
    const nlohmann::json& value) {
  if (value.is_null()) return std::optional<FindOptions>();
  auto options = decode_record<FindOptions>(value, options_fields(), "struct FindOptions");
  if (!options) return Error(options.error());
  return std::optional<FindOptions>(*options);
}

}  // namespace tavio::rpa
