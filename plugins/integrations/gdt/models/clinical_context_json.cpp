/*
 * Converts the clinical records to JSON and back. Each record type has one table pairing keys with
 * member pointers, and the same table drives writing and reading, so both directions agree on keys
 * and order. The context's lists go through put_list and read_list, which call the record
 * converters for each item. Faults travel as text in std::expected; the first one ends the
 * reading, and read_list puts the list's key and index in front of it.
 */
#include "plugins/integrations/gdt/models/clinical_context_json.h"

#include <fmt/format.h>

#include <span>

#include "base/try.h"
#include "plugins/integrations/gdt/models/json_reading.h"

namespace tavio::gdt {

using json_reading::optional_string;
using json_reading::put_optional;
using json_reading::require_object;
using json_reading::required_string;

namespace {

// One text member of a record and its key. A record's table gives the order in which its
// keys are written and read, so that the first fault found is always the same one.
template <typename T>
struct TextField {
  // Overload resolution on the member's type picks the constructor, so each entry sets exactly one
  // of the two pointers: &LabResult::result fills `required`, &LabResult::unit fills `optional`.
  constexpr TextField(std::string_view name, std::string T::*member)
      : key(name), required(member) {}
  constexpr TextField(std::string_view name, std::optional<std::string> T::*member)
      : key(name), optional(member) {}

  // A view only, so the text has to outlive the table; the string literals used below do.
  std::string_view key;
  std::string T::*required = nullptr;
  std::optional<std::string> T::*optional = nullptr;
};

// Rows follow the declaration order of the struct. A member added there needs a row here, or it is
// neither written nor read, without any error.
constexpr TextField<LabResult> kLabResultFields[] = {
    {"testName", &LabResult::testName}, {"result", &LabResult::result},
    {"unit", &LabResult::unit},         {"referenceRange", &LabResult::referenceRange},
    {"date", &LabResult::date},         {"status", &LabResult::status},
};

constexpr TextField<Medication> kMedicationFields[] = {
    {"name", &Medication::name}, {"dosage", &Medication::dosage},
    {"form", &Medication::form}, {"instructions", &Medication::instructions},
    {"pzn", &Medication::pzn},
};

constexpr TextField<VitalSign> kVitalSignFields[] = {
    {"vitalType", &VitalSign::vitalType},
    {"value", &VitalSign::value},
    {"unit", &VitalSign::unit},
    {"date", &VitalSign::date},
};

// The optional allergyType stands before the required substance, so {"allergyType":1} is refused
// for the wrong type and not for the missing substance.
constexpr TextField<Allergy> kAllergyFields[] = {
    {"allergyType", &Allergy::allergyType},
    {"substance", &Allergy::substance},
    {"severity", &Allergy::severity},
};

constexpr TextField<Diagnosis> kDiagnosisFields[] = {
    {"icd10Code", &Diagnosis::icd10Code},
    {"text", &Diagnosis::text},
    {"certainty", &Diagnosis::certainty},
};

// Absent optional members are left out.
template <typename T>
nlohmann::ordered_json write_fields(const T& value, std::span<const TextField<T>> fields) {
  // An ordered object keeps insertion order, which makes the output follow the table.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& field : fields) {
    // Tests which pointer the entry holds, not the text: an empty required string is still
    // written, as in {"name":""}.
    if (field.required) {
      out[std::string(field.key)] = value.*field.required;
    } else {
      put_optional(out, field.key, value.*field.optional);
    }
  }
  return out;
}

// `what` names the record in the refusal of a non-object.
template <typename T>
std::expected<T, std::string> read_fields(const nlohmann::json& j, std::string_view what,
                                          std::span<const TextField<T>> fields) {
  // Comes first because the field lookups below need an object.
  TAVIO_TRY(require_object(j, what));
  // Filled step by step but returned only when all fields were read; a fault discards the partial
  // record. Keys outside the table are not looked at, so unknown ones are ignored.
  T value;
  for (const auto& field : fields) {
    if (field.required) {
      value.*field.required = TAVIO_TRY(required_string(j, field.key));
    } else {
      // Missing and null both give an absent member; a value of another type is a fault.
      value.*field.optional = TAVIO_TRY(optional_string(j, field.key));
    }
  }
  return value;
}

}  // namespace

nlohmann::ordered_json to_json(const LabResult& v) {
  // The type is named explicitly because a span parameter cannot be deduced from a plain array.
  return write_fields<LabResult>(v, kLabResultFields);
}

nlohmann::ordered_json to_json(const Medication& v) {
  return write_fields<Medication>(v, kMedicationFields);
}

nlohmann::ordered_json to_json(const VitalSign& v) {
  return write_fields<VitalSign>(v, kVitalSignFields);
}

nlohmann::ordered_json to_json(const Allergy& v) {
  return write_fields<Allergy>(v, kAllergyFields);
}

nlohmann::ordered_json to_json(const Diagnosis& v) {
  return write_fields<Diagnosis>(v, kDiagnosisFields);
}

namespace {

template <typename T>
void put_list(nlohmann::ordered_json& out, const char* key, const std::vector<T>& items) {
  // An empty list leaves no key behind, which read_list later takes as empty again.
  if (items.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    // Decided at compile time: texts are stored as they are, records go through their to_json
    // overload.
    if constexpr (std::is_same_v<T, std::string>) {
      list.push_back(item);
    } else {
      list.push_back(to_json(item));
    }
  }
  out[key] = std::move(list);
}

// A list that is present must be an array (null included in the refusal); missing is empty.
template <typename T, typename ReadItem>
std::expected<std::vector<T>, std::string> read_list(const nlohmann::json& object,
                                                     std::string_view key, ReadItem read_item) {
  std::vector<T> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) {
    return std::unexpected(
        fmt::format("invalid type for `{}`: {}, expected an array", key, it->type_name()));
  }
  for (std::size_t i = 0; i < it->size(); ++i) {
    auto item = read_item((*it)[i]);
    // The first bad item ends the list and is located by its zero-based index: a number as dosage
    // in the second medication gives "medications[1]: invalid type for `dosage`: number, expected
    // a string".
    if (!item) return std::unexpected(fmt::format("{}[{}]: {}", key, i, item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const Gdt35ExtendedContext& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The order of these calls is the key order of the output, whatever order the lists were filled
  // in.
  put_list(out, "labResults", v.labResults);
  put_list(out, "medications", v.medications);
  put_list(out, "vitalSigns", v.vitalSigns);
  put_list(out, "allergies", v.allergies);
  put_list(out, "diagnoses", v.diagnoses);
  put_list(out, "comments", v.comments);
  return out;
}

std::expected<LabResult, std::string> lab_result_from_json(const nlohmann::json& j) {
  return read_fields<LabResult>(j, "an object (LabResult)", kLabResultFields);
}

std::expected<Medication, std::string> medication_from_json(const nlohmann::json& j) {
  return read_fields<Medication>(j, "an object (Medication)", kMedicationFields);
}

std::expected<VitalSign, std::string> vital_sign_from_json(const nlohmann::json& j) {
  return read_fields<VitalSign>(j, "an object (VitalSign)", kVitalSignFields);
}

std::expected<Allergy, std::string> allergy_from_json(const nlohmann::json& j) {
  return read_fields<Allergy>(j, "an object (Allergy)", kAllergyFields);
}

std::expected<Diagnosis, std::string> diagnosis_from_json(const nlohmann::json& j) {
  return read_fields<Diagnosis>(j, "an object (Diagnosis)", kDiagnosisFields);
}

std::expected<Gdt35ExtendedContext, std::string> extended_context_from_json(
    const nlohmann::json& j) {
  TAVIO_TRY(require_object(j, "an object (Gdt35ExtendedContext)"));
  Gdt35ExtendedContext v;
  // Lists are read in member order, so with faults in several lists the earliest one here is
  // reported.
  v.labResults = TAVIO_TRY(read_list<LabResult>(j, "labResults", lab_result_from_json));
  v.medications = TAVIO_TRY(read_list<Medication>(j, "medications", medication_from_json));
  v.vitalSigns = TAVIO_TRY(read_list<VitalSign>(j, "vitalSigns", vital_sign_from_json));
  v.allergies = TAVIO_TRY(read_list<Allergy>(j, "allergies", allergy_from_json));
  v.diagnoses = TAVIO_TRY(read_list<Diagnosis>(j, "diagnoses", diagnosis_from_json));
  // A comment is bare text without a field key, so the list's key stands in for it. The message
  // then names it twice: "comments[1]: invalid type for `comments`: number, expected a string".
  v.comments = TAVIO_TRY(read_list<std::string>(j, "comments", [](const nlohmann::json& item) {
    return json_reading::string_value(item, "comments");
  }));
  return v;
}

}  // namespace tavio::gdt
