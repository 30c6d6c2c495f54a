#pragma once
// Reading records from JSON, in their object form ({"key": value, ...}: unknown keys
// skipped) or their array form ([value, ...]: the fields in table order). The first failure
// ends the reading, with texts such as
//   invalid type: null, expected struct GetRecordingActionParams
//   invalid type: integer `5`, expected a boolean
//   missing field `session_id`
//   invalid length 0, expected struct GetCurrentRecordingParams with 2 elements
//   invalid length 2, expected fewer elements in array
//
// A record describes itself with a table of fields:
//   constexpr RecordShape kShape{"GetAudioFileParams", "struct GetAudioFileParams with 1 element"};
//   constexpr std::array<FieldSpec<GetAudioFileParams>, 1> kFields{{
//       {"path", Presence::required, &read_member<&GetAudioFileParams::path, read_string>},
//   }};
//   return read_record_fields(value, kShape, kFields);
// and is read through read_record<R>, whose specialisation sits beside the record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_strict.h"

namespace tavio::json {

enum class Presence {
  required,          // must be there with a value of its type (null is a wrong type)
  default_false,     // may be left out (false); null is a wrong type
  optional,          // may be left out or null in an object; takes its position in an array
  optional_default,  // may be left out or null; may also be left off the end of an array
};

struct RecordShape {
  std::string_view name;        // "GetRecordingStartParams"
  std::string_view array_text;  // "struct GetRecordingStartParams with 3 elements"; empty: none
};

// A field's reader stores a value that is present and, for optional fields, not null. It
// returns the failure text, or nothing.
using FieldError = std::optional<std::string>;

template <typename R>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  FieldError (*read)(const nlohmann::json& value, R& into);
};

// How a JSON value is named in a failure: null, boolean `true`, integer `5`, floating point
// `1.5`, string "x", array, object.
std::string describe_json(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string invalid_length(std::size_t found, std::string_view expected);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// An integer of a width named as "i32" or "u64": a JSON integer within [min, max], nothing else
// (no fraction, no exponent, no quoted number). The failure names the width:
//   invalid value: integer `2147483648`, expected i32
//   invalid type: string "5", expected u8
std::expected<std::int64_t, std::string> read_integer(const nlohmann::json& value, std::int64_t min,
                                                      std::int64_t max, std::string_view width);
std::expected<std::uint64_t, std::string> read_unsigned(const nlohmann::json& value,
                                                        std::uint64_t max, std::string_view width);

FieldError read_string(const nlohmann::json& value, std::string& into);
FieldError read_string(const nlohmann::json& value, std::optional<std::string>& into);
FieldError read_bool(const nlohmann::json& value, bool& into);
FieldError read_number(const nlohmann::json& value, double& into);
FieldError read_string_list(const nlohmann::json& value, std::vector<std::string>& into);
FieldError read_string_list(const nlohmann::json& value,
                            std::optional<std::vector<std::string>>& into);
FieldError read_string_map(const nlohmann::json& value,
                           std::optional<std::unordered_map<std::string, std::string>>& into);

template <auto Member>
struct MemberOf;
template <typename R, typename T, T R::*Member>
struct MemberOf<Member> {
  using Record = R;
  using Type = T;
};

// The reader of a field that is one member of its record, read with `Read`.
template <auto Member, FieldError (*Read)(const nlohmann::json&, typename MemberOf<Member>::Type&)>
FieldError read_member(const nlohmann::json& value, typename MemberOf<Member>::Record& into) {
  return Read(value, into.*Member);
}

template <typename R, std::size_t N>
std::expected<R, std::string> read_record_fields(const nlohmann::json& value,
                                                 const RecordShape& shape,
                                                 const std::array<FieldSpec<R>, N>& fields) {
  auto has_default = [](Presence p) {
    return p == Presence::default_false || p == Presence::optional_default;
  };
  auto may_be_null = [](Presence p) {
    return p == Presence::optional || p == Presence::optional_default;
  };
  R record{};
  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        seen[i] = true;
        if (member.is_null() && may_be_null(fields[i].presence)) break;
        if (auto error = fields[i].read(member, record)) return std::unexpected(std::move(*error));
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].presence == Presence::required) {
        return std::unexpected(missing_field(fields[i].key));
      }
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t count = value.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= count) {
        if (has_default(fields[i].presence)) continue;
        return std::unexpected(invalid_length(count, shape.array_text));
      }
      const auto& element = value[i];
      if (element.is_null() && may_be_null(fields[i].presence)) continue;
      if (auto error = fields[i].read(element, record)) return std::unexpected(std::move(*error));
    }
    if (count > N) return std::unexpected(invalid_length(count, kFewerElements));
    return record;
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(shape.name)));
}

// A text that becomes an HTTP header value (a bearer token): a CR, LF or NUL in it would end the
// header early, so every request with it would fail; such a text is refused where it is given.
inline FieldError read_header_text(const nlohmann::json& value, std::string& into) {
  if (auto error = read_string(value, into)) return error;
  if (into.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return FieldError("invalid value: a text with a line break or NUL, expected a header value");
  }
  return std::nullopt;
}

// Each record has one reader, specialised beside the record.
template <typename R>
std::expected<R, std::string> read_record(const nlohmann::json& value);

// Reads a record from JSON text strictly: a key given twice anywhere is refused, not silently
// taken as its last value.
template <typename R>
std::expected<R, std::string> read_record_text(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return read_record<R>(*parsed);
}

}  // namespace tavio::json
