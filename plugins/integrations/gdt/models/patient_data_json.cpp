/*
 * Writes a PatientData as an object and reads one back from an object or from an array of ten
 * values. Both input forms are first reduced to one array of pointers, indexed like kKeys, and
 * read_fields then applies the same checks to either. The key list, is_required and the two target
 * tables in read_fields share these indexes, so a new or moved field means changing all of them
 * together.
 */
#include "plugins/integrations/gdt/models/patient_data_json.h"

#include <fmt/format.h>

#include <array>

#include "base/try.h"
#include "plugins/integrations/gdt/models/clinical_context_json.h"
#include "plugins/integrations/gdt/models/json_reading.h"

namespace tavio::gdt {
namespace {

using json_reading::optional_string_value;
using json_reading::put_optional;
using json_reading::string_value;

// Keys in declaration order; the array form uses the same positions.
constexpr std::array<std::string_view, 10> kKeys = {
    "patientId",   "lastName",   "firstName",       "dateOfBirth",      "genderRaw",
    "gender",      "sourceGdtId", "sourceFile",     "extendedContext",  "contextForSession",
};

// Indexes 0, 1, 2 and 6 are patientId, lastName, firstName and sourceGdtId.
bool is_required(std::size_t index) { return index <= 2 || index == 6; }

// Looks up each key's value (or null-absence) once, whatever the outer form was.
std::expected<PatientData, std::string> read_fields(
    const std::array<const nlohmann::json*, 10>& values) {
  // Wrong types first, then missing required fields in declaration order, so that of several
  // missing fields the first one is named.
  PatientData p;
  // Each index has its target in exactly one of the two tables, except 8, the extended context,
  // which is handled apart. If is_required disagreed with these tables, a null pointer would be
  // written through. The pointers lead into the local p, so it has to stay in place until the loop
  // is done.
  std::array<std::string*, 10> required_targets = {&p.patientId, &p.lastName, &p.firstName,
                                                   nullptr,      nullptr,    nullptr,
                                                   &p.sourceGdtId, nullptr,  nullptr,
                                                   nullptr};
  std::array<std::optional<std::string>*, 10> optional_targets = {
      nullptr, nullptr, nullptr, &p.dateOfBirth, &p.genderRaw, &p.gender,
      nullptr, &p.sourceFile, nullptr, &p.contextForSession};

  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const nlohmann::json* value = values[i];
    // A null pointer means that the key was absent. A JSON null arrives as a valid pointer, so for
    // a required field it is a wrong type and not a missing field.
    if (value == nullptr) continue;
    if (is_required(i)) {
      *required_targets[i] = TAVIO_TRY(string_value(*value, kKeys[i]));
    } else if (i == 8) {
      if (value->is_null()) continue;
      auto context = extended_context_from_json(*value);
      // The prefix tells where the fault lies, since the inner text names only a key of the
      // context. A bad context refuses the whole patient.
      if (!context) return std::unexpected(fmt::format("extendedContext: {}", context.error()));
      p.extendedContext = std::move(*context);
    } else {
      *optional_targets[i] = TAVIO_TRY(optional_string_value(*value, kKeys[i]));
    }
  }
  // Runs only once all present values have passed: {"patientId":123} reports the number, not the
  // missing lastName.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (is_required(i) && values[i] == nullptr) {
      return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
    }
  }
  return p;
}

}  // namespace

// Required fields are written even when empty, since the reader refuses a record without them.
nlohmann::ordered_json to_json(const PatientData& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["patientId"] = p.patientId;
  out["lastName"] = p.lastName;
  out["firstName"] = p.firstName;
  put_optional(out, "dateOfBirth", p.dateOfBirth);
  put_optional(out, "genderRaw", p.genderRaw);
  put_optional(out, "gender", p.gender);
  out["sourceGdtId"] = p.sourceGdtId;
  put_optional(out, "sourceFile", p.sourceFile);
  if (p.extendedContext) out["extendedContext"] = to_json(*p.extendedContext);
  put_optional(out, "contextForSession", p.contextForSession);
  return out;
}

std::expected<PatientData, std::string> patient_data_from_json(const nlohmann::json& json) {
  // The braces set every pointer to null, which read_fields takes as absent. The pointers borrow
  // from the argument and are used only during this call.
  std::array<const nlohmann::json*, 10> values{};
  if (json.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      // Lookup is by exact key, so "PatientId" is ignored like an unknown key and patientId then
      // counts as missing.
      auto it = json.find(kKeys[i]);
      if (it != json.end()) values[i] = &*it;
    }
    return read_fields(values);
  }
  if (json.is_array()) {
    // The length has to be checked before indexing, because reading past the end of a const JSON
    // array is undefined. Trailing optional values can't be dropped; they must be given as null.
    if (json.size() != kKeys.size()) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected an array of 10 elements (PatientData)", json.size()));
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &json[i];
    return read_fields(values);
  }
  return std::unexpected(
      fmt::format("invalid type: {}, expected an object (PatientData)", json.type_name()));
}

}  // namespace tavio::gdt
