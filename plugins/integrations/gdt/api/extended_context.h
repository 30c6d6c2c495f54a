#pragma once
// Clinical context from a parsed record. Entries are grouped by position: the i-th value of a
// leading field (say the test name) pairs with the i-th value of each companion field (its
// result, unit, ...), wherever the lines stand in the file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/api/gdt_record.h"
#include "plugins/integrations/gdt/models/clinical_context.h"

namespace tavio::gdt {

// Absent when the record carries no clinical context at all.
std::optional<Gdt35ExtendedContext> extract_extended_context(const GdtRecord& record);

// The value at position i of a field; absent when there is none or it is empty.
std::optional<std::string> field_value_at(const GdtRecord& record, std::string_view field_id,
                                          std::size_t i);

std::optional<LabResult> build_lab_result(const GdtRecord& record, std::size_t i,
                                          std::string_view test_name);
std::optional<Medication> build_medication(const GdtRecord& record, std::size_t i,
                                           std::string_view name);
std::optional<VitalSign> build_vital_sign(const GdtRecord& record, std::size_t i,
                                          std::string_view vital_type);
std::optional<Allergy> build_allergy(const GdtRecord& record, std::size_t i,
                                     std::string_view substance);
std::optional<Diagnosis> build_diagnosis(const GdtRecord& record, std::size_t i);

}  // namespace tavio::gdt
