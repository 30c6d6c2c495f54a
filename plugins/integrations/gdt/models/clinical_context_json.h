#pragma once
// JSON form of the clinical context: camelCase keys in member order; absent optional members
// and empty lists are left out, never written as null.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "plugins/integrations/gdt/models/clinical_context.h"

namespace tavio::gdt {

nlohmann::ordered_json to_json(const LabResult& value);
nlohmann::ordered_json to_json(const Medication& value);
nlohmann::ordered_json to_json(const VitalSign& value);
nlohmann::ordered_json to_json(const Allergy& value);
nlohmann::ordered_json to_json(const Diagnosis& value);
nlohmann::ordered_json to_json(const Gdt35ExtendedContext& value);

// Errors name the fault and the key.
std::expected<LabResult, std::string> lab_result_from_json(const nlohmann::json& json);
std::expected<Medication, std::string> medication_from_json(const nlohmann::json& json);
std::expected<VitalSign, std::string> vital_sign_from_json(const nlohmann::json& json);
std::expected<Allergy, std::string> allergy_from_json(const nlohmann::json& json);
std::expected<Diagnosis, std::string> diagnosis_from_json(const nlohmann::json& json);
std::expected<Gdt35ExtendedContext, std::string> extended_context_from_json(const nlohmann::json& json);

}  // namespace tavio::gdt
