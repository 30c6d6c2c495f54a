#pragma once
// The patient of a parsed record: number and names are required; date of birth and sex may be
// missing or malformed without failing the patient.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/api/gdt_record.h"
#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/models/patient_data.h"

namespace tavio::gdt {

// `source` is the path of the file as the caller names it. Fails only with
// MissingRequiredField.
std::expected<PatientData, GdtError> extract_patient_data(const GdtRecord& record,
                                                          std::optional<std::string> source);

// Field 3103 (DDMMYYYY, else YYYYMMDD; no calendar check) as YYYY-MM-DD, or a ParseError.
std::expected<std::string, GdtError> parse_date_of_birth(std::string_view value);

// Field 3110 as "male", "female", "other" or "unknown"; absent for a blank code.
std::optional<std::string> normalize_gender(std::string_view value);

}  // namespace tavio::gdt
