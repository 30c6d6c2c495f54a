#pragma once
// Clinical context from a parsed record. One entry per value of a leading field (say the test
// name); its companion fields (result, unit, ...) come from its own block where the sender lays
// the group out in blocks, and by position where it lays them out in columns (FieldGroup).
// Allergies and diagnoses are paired by position.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/api/field_group.h"
#include "plugins/integrations/gdt/api/gdt_record.h"
#include "plugins/integrations/gdt/models/clinical_context.h"

namespace tavio::gdt {

// Absent when the record carries no clinical context at all.
std::optional<Gdt35ExtendedContext> extract_extended_context(const GdtRecord& record);

// The value at position i of a field; absent when there is none or it is empty.
std::optional<std::string> field_value_at(const GdtRecord& record, std::string_view field_id,
                                          std::size_t i);

std::optional<LabResult> build_lab_result(const FieldGroup& tests, std::size_t i,
                                          std::string_view test_name);
std::optional<Medication> build_medication(const FieldGroup& medications, std::size_t i,
                                           std::string_view name);
std::optional<VitalSign> build_vital_sign(const FieldGroup& vitals, std::size_t i,
                                          std::string_view vital_type);
std::optional<Allergy> build_allergy(const GdtRecord& record, std::size_t i,
                                     std::string_view substance);
std::optional<Diagnosis> build_diagnosis(const GdtRecord& record, std::size_t i);

}  // namespace tavio::gdt
