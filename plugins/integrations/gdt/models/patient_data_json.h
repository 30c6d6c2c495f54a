#pragma once
// JSON form of PatientData: camelCase keys in declaration order, absent optional fields left
// out. Reading also takes the positional form (an array of exactly ten values).

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "plugins/integrations/gdt/models/patient_data.h"

namespace tavio::gdt {

nlohmann::ordered_json to_json(const PatientData& patient);

// The error text names the fault and, where there is one, the key.
std::expected<PatientData, std::string> patient_data_from_json(const nlohmann::json& json);

}  // namespace tavio::gdt
