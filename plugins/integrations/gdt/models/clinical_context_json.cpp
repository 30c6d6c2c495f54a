#include "plugins/integrations/gdt/models/clinical_context_json.h"

#include <fmt/format.h>

#include "base/try.h"
#include "plugins/integrations/gdt/models/json_reading.h"

namespace tavio::gdt {

using json_reading::optional_string;
using json_reading::put_optional;
using json_reading::require_object;
using json_reading::required_string;

nlohmann::ordered_json to_json(const LabResult& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["testName"] = v.testName;
  out["result"] = v.result;
  put_optional(out, "unit", v.unit);
  put_optional(out, "referenceRange", v.referenceRange);
  put_optional(out, "date", v.date);
  put_optional(out, "status", v.status);
  return out;
}

nlohmann::ordered_json to_json(const Medication& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = v.name;
  put_optional(out, "dosage", v.dosage);
  put_optional(out, "form", v.form);
  put_optional(out, "instructions", v.instructions);
  put_optional(out, "pzn", v.pzn);
  return out;
}

nlohmann::ordered_json to_json(const VitalSign& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["vitalType"] = v.vitalType;
  out["value"] = v.value;
  put_optional(out, "unit", v.unit);
  put_optional(out, "date", v.date);
  return out;
}

nlohmann::ordered_json to_json(const Allergy& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_optional(out, "allergyType", v.allergyType);
  out["substance"] = v.substance;
  put_optional(out, "severity", v.severity);
  return out;
}

nlohmann::ordered_json to_json(const Diagnosis& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_optional(out, "icd10Code", v.icd10Code);
  put_optional(out, "text", v.text);
  put_optional(out, "certainty", v.certainty);
  return out;
}

namespace {

template <typename T>
void put_list(nlohmann::ordered_json& out, const char* key, const std::vector<T>& items) {
  if (items.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) {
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
    if (!item) return std::unexpected(fmt::format("{}[{}]: {}", key, i, item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const Gdt35ExtendedContext& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_list(out, "labResults", v.labResults);
  put_list(out, "medications", v.medications);
  put_list(out, "vitalSigns", v.vitalSigns);
  put_list(out, "allergies", v.allergies);
  put_list(out, "diagnoses", v.diagnoses);
  put_list(out, "comments", v.comments);
  return out;
}

std::expected<LabResult, std::string> lab_result_from_json(const nlohmann::json& j) {
  TAVIO_TRY(require_object(j, "an object (LabResult)"));
  LabResult v;
  v.testName = TAVIO_TRY(required_string(j, "testName"));
  v.result = TAVIO_TRY(required_string(j, "result"));
  v.unit = TAVIO_TRY(optional_string(j, "unit"));
  v.referenceRange = TAVIO_TRY(optional_string(j, "referenceRange"));
  v.date = TAVIO_TRY(optional_string(j, "date"));
  v.status = TAVIO_TRY(optional_string(j, "status"));
  return v;
}

std::expected<Medication, std::string> medication_from_json(const nlohmann::json& j) {
  TAVIO_TRY(require_object(j, "an object (Medication)"));
  Medication v;
  v.name = TAVIO_TRY(required_string(j, "name"));
  v.dosage = TAVIO_TRY(optional_string(j, "dosage"));
  v.form = TAVIO_TRY(optional_string(j, "form"));
  v.instructions = TAVIO_TRY(optional_string(j, "instructions"));
  v.pzn = TAVIO_TRY(optional_string(j, "pzn"));
  return v;
}

std::expected<VitalSign, std::string> vital_sign_from_json(const nlohmann::json& j) {
  TAVIO_TRY(require_object(j, "an object (VitalSign)"));
  VitalSign v;
  v.vitalType = TAVIO_TRY(required_string(j, "vitalType"));
  v.value = TAVIO_TRY(required_string(j, "value"));
  v.unit = TAVIO_TRY(optional_string(j, "unit"));
  v.date = TAVIO_TRY(optional_string(j, "date"));
  return v;
}

std::expected<Allergy, std::string> allergy_from_json(const nlohmann::json& j) {
  TAVIO_TRY(require_object(j, "an object (Allergy)"));
  Allergy v;
  v.allergyType = TAVIO_TRY(optional_string(j, "allergyType"));
  v.substance = TAVIO_TRY(required_string(j, "substance"));
  v.severity = TAVIO_TRY(optional_string(j, "severity"));
  return v;
}

std::expected<Diagnosis, std::string> diagnosis_from_json(const nlohmann::json& j) {
  TAVIO_TRY(require_object(j, "an object (Diagnosis)"));
  Diagnosis v;
  v.icd10Code = TAVIO_TRY(optional_string(j, "icd10Code"));
  v.text = TAVIO_TRY(optional_string(j, "text"));
  v.certainty = TAVIO_TRY(optional_string(j, "certainty"));
  return v;
}

std::expected<Gdt35ExtendedContext, std::string> extended_context_from_json(const nlohmann::json& j) {
  TAVIO_TRY(require_object(j, "an object (Gdt35ExtendedContext)"));
  Gdt35ExtendedContext v;
  v.labResults = TAVIO_TRY(read_list<LabResult>(j, "labResults", lab_result_from_json));
  v.medications = TAVIO_TRY(read_list<Medication>(j, "medications", medication_from_json));
  v.vitalSigns = TAVIO_TRY(read_list<VitalSign>(j, "vitalSigns", vital_sign_from_json));
  v.allergies = TAVIO_TRY(read_list<Allergy>(j, "allergies", allergy_from_json));
  v.diagnoses = TAVIO_TRY(read_list<Diagnosis>(j, "diagnoses", diagnosis_from_json));
  v.comments = TAVIO_TRY(read_list<std::string>(j, "comments", [](const nlohmann::json& item) {
    return json_reading::string_value(item, "comments");
  }));
  return v;
}

}  // namespace tavio::gdt
