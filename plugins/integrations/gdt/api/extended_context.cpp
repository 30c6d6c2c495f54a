#include "plugins/integrations/gdt/api/extended_context.h"

#include <algorithm>

#include "base/log.h"
#include "plugins/integrations/gdt/api/field_ids.h"

namespace tavio::gdt {
namespace {
constexpr std::string_view kExtendedContextTarget = "gdt::parser";
}  // namespace

std::optional<std::string> field_value_at(const GdtRecord& record, std::string_view field_id,
                                          std::size_t i) {
  const auto& values = record.field_values(field_id);
  if (i >= values.size() || values[i].empty()) return std::nullopt;
  return values[i];
}

std::optional<LabResult> build_lab_result(const GdtRecord& record, std::size_t i,
                                          std::string_view test_name) {
  if (test_name.empty()) return std::nullopt;
  // 8420 holds the measured value, taken from the test's own group (its 8410 line up to the
  // next): by position, one test without a value would shift every later value to the wrong
  // test. A test without one carries its result in 8411.
  std::optional<std::string> result;
  if (auto value = record.field_in_group(field::kLabTestName, i, field::kLabResultValue);
      value && !value->empty()) {
    result = std::string(*value);
  }
  if (!result) result = field_value_at(record, field::kLabTestLabel, i);
  if (!result) {
    TAVIO_WARN(kExtendedContextTarget, "Lab result missing for test '{}' at index {}", test_name, i);
    return std::nullopt;
  }
  return LabResult{
      .testName = std::string(test_name),
      .result = std::move(*result),
      .unit = field_value_at(record, field::kLabUnit, i),
      .referenceRange = field_value_at(record, field::kLabReferenceRange, i),
      .date = field_value_at(record, field::kLabDate, i),
      .status = field_value_at(record, field::kLabStatus, i),
  };
}

std::optional<Medication> build_medication(const GdtRecord& record, std::size_t i,
                                           std::string_view name) {
  if (name.empty()) return std::nullopt;
  return Medication{
      .name = std::string(name),
      .dosage = field_value_at(record, field::kMedicationDosage, i),
      .form = field_value_at(record, field::kMedicationForm, i),
      .instructions = field_value_at(record, field::kMedicationInstructions, i),
      .pzn = field_value_at(record, field::kMedicationPzn, i),
  };
}

std::optional<VitalSign> build_vital_sign(const GdtRecord& record, std::size_t i,
                                          std::string_view vital_type) {
  if (vital_type.empty()) return std::nullopt;
  auto value = field_value_at(record, field::kVitalValue, i);
  if (!value) {
    TAVIO_WARN(kExtendedContextTarget, "Vital value missing for type '{}' at index {}", vital_type, i);
    return std::nullopt;
  }
  return VitalSign{
      .vitalType = std::string(vital_type),
      .value = std::move(*value),
      .unit = field_value_at(record, field::kVitalUnit, i),
      .date = field_value_at(record, field::kVitalDate, i),
  };
}

std::optional<Allergy> build_allergy(const GdtRecord& record, std::size_t i,
                                     std::string_view substance) {
  if (substance.empty()) return std::nullopt;
  return Allergy{
      .allergyType = field_value_at(record, field::kAllergyType, i),
      .substance = std::string(substance),
      .severity = field_value_at(record, field::kAllergySeverity, i),
  };
}

std::optional<Diagnosis> build_diagnosis(const GdtRecord& record, std::size_t i) {
  auto code = field_value_at(record, field::kDiagnosisIcd10, i);
  auto text = field_value_at(record, field::kDiagnosisText, i);
  if (!code && !text) return std::nullopt;
  return Diagnosis{
      .icd10Code = std::move(code),
      .text = std::move(text),
      .certainty = field_value_at(record, field::kDiagnosisCertainty, i),
  };
}

namespace {

// One entry per value of the leading field, by position; dropped entries keep their position.
template <typename T, typename Build>
void collect(const GdtRecord& record, std::string_view leading, std::vector<T>& out, Build build) {
  const auto& values = record.field_values(leading);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto entry = build(record, i, values[i])) out.push_back(std::move(*entry));
  }
}

}  // namespace

std::optional<Gdt35ExtendedContext> extract_extended_context(const GdtRecord& record) {
  Gdt35ExtendedContext context;
  if (!record.fields.empty()) {
    collect(record, field::kLabTestName, context.labResults, build_lab_result);
    collect(record, field::kMedicationName, context.medications, build_medication);
    collect(record, field::kVitalType, context.vitalSigns, build_vital_sign);
    collect(record, field::kAllergySubstance, context.allergies, build_allergy);

    const std::size_t diagnoses = std::max(record.field_values(field::kDiagnosisIcd10).size(),
                                           record.field_values(field::kDiagnosisText).size());
    for (std::size_t i = 0; i < diagnoses; ++i) {
      if (auto d = build_diagnosis(record, i)) context.diagnoses.push_back(std::move(*d));
    }

    for (std::string_view id : {field::kComment, field::kCommentContinued}) {
      for (const auto& comment : record.field_values(id)) {
        if (!comment.empty()) context.comments.push_back(comment);
      }
    }
  }

  if (context.empty()) {
    TAVIO_DEBUG(kExtendedContextTarget, "No GDT 3.5 extended context found");
    return std::nullopt;
  }
  TAVIO_INFO(kExtendedContextTarget,
             "GDT 3.5 extended context extracted: labs={}, meds={}, vitals={}, allergies={}, "
             "diagnoses={}, comments={}",
             context.labResults.size(), context.medications.size(), context.vitalSigns.size(),
             context.allergies.size(), context.diagnoses.size(), context.comments.size());
  return context;
}

}  // namespace tavio::gdt
