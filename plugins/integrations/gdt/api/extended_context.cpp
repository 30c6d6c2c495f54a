/*
 * Turns the lines of a GdtRecord into lab results, medications, vital signs, allergies, diagnoses
 * and comments. extract_extended_context walks the leading values of each group, hands each
 * position to the matching build function and keeps what that returns. Labs, medications and
 * vitals read their companions through a FieldGroup, which knows the layout; allergies and
 * diagnoses read theirs by plain position through field_value_at. A builder answers nullopt to
 * drop an entry, and a record left with no entries yields no context.
 */
#include "plugins/integrations/gdt/api/extended_context.h"

#include <algorithm>

#include "base/log.h"
#include "plugins/integrations/gdt/api/field_ids.h"

namespace tavio::gdt {
namespace {
// The tests filter captured messages on this exact text, so changing it hides the warnings from
// them.
constexpr std::string_view kExtendedContextTarget = "gdt::parser";
}  // namespace

std::optional<std::string> field_value_at(const GdtRecord& record, std::string_view field_id,
                                          std::size_t i) {
  const auto& values = record.field_values(field_id);
  // The range check must come first, since values[i] is unchecked. Only the empty text counts as
  // absent: two spaces are returned as a value.
  if (i >= values.size() || values[i].empty()) return std::nullopt;
  return values[i];
}

std::optional<LabResult> build_lab_result(const FieldGroup& tests, std::size_t i,
                                          std::string_view test_name) {
  if (test_name.empty()) return std::nullopt;
  // A sender that writes 8420 puts the measured value there and the test's name in words in
  // 8411; only senders without 8420 put the result in 8411. A test without its value then has
  // no result: its 8411 is a label, not a value.
  const bool values_in_8420 = !tests.record().field_values(field::kLabResultValue).empty();
  // The choice holds for the whole record, not per test: one 8420 line, even an empty one, makes
  // 8411 a label everywhere. With 8410 K, 8411 Kalium and an empty 8420, K has no result; without
  // the 8420 line its result would be Kalium.
  auto result = tests.value(values_in_8420 ? field::kLabResultValue : field::kLabTestLabel, i);
  if (!result) {
    TAVIO_WARN(kExtendedContextTarget, "Lab result missing for test '{}' at index {}", test_name,
               i);
    return std::nullopt;
  }
  // From here on nothing drops the test: a missing unit, range, date or status just stays absent.
  return LabResult{
      .testName = std::string(test_name),
      .result = std::move(*result),
      .unit = tests.value(field::kLabUnit, i),
      .referenceRange = tests.value(field::kLabReferenceRange, i),
      .date = tests.value(field::kLabDate, i),
      .status = tests.value(field::kLabStatus, i),
  };
}

std::optional<Medication> build_medication(const FieldGroup& medications, std::size_t i,
                                           std::string_view name) {
  // Only the name is required, and it is kept untrimmed, leading spaces included.
  if (name.empty()) return std::nullopt;
  return Medication{
      .name = std::string(name),
      .dosage = medications.value(field::kMedicationDosage, i),
      .form = medications.value(field::kMedicationForm, i),
      .instructions = medications.value(field::kMedicationInstructions, i),
      .pzn = medications.value(field::kMedicationPzn, i),
  };
}

std::optional<VitalSign> build_vital_sign(const FieldGroup& vitals, std::size_t i,
                                          std::string_view vital_type) {
  if (vital_type.empty()) return std::nullopt;
  auto value = vitals.value(field::kVitalValue, i);
  if (!value) {
    TAVIO_WARN(kExtendedContextTarget, "Vital value missing for type '{}' at index {}", vital_type,
               i);
    return std::nullopt;
  }
  return VitalSign{
      .vitalType = std::string(vital_type),
      .value = std::move(*value),
      .unit = vitals.value(field::kVitalUnit, i),
      .date = vitals.value(field::kVitalDate, i),
  };
}

// Type and severity go with the substance at the same position, whatever stands between the lines;
// only the substance is required.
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
  // Code or text alone is enough; a certainty without either makes no entry.
  if (!code && !text) return std::nullopt;
  return Diagnosis{
      .icd10Code = std::move(code),
      .text = std::move(text),
      .certainty = field_value_at(record, field::kDiagnosisCertainty, i),
  };
}

namespace {

// One entry per value of the leading field; dropped entries keep their position.
template <typename T, typename Build>
void collect(const FieldGroup& group, std::vector<T>& out, Build build) {
  const auto& values = group.leading_values();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The index counts dropped entries too. With an empty name and K as names and x and 4,1 as
    // results, K keeps index 1 and gets 4,1 rather than x.
    if (auto entry = build(group, i, values[i])) out.push_back(std::move(*entry));
  }
}

}  // namespace

std::optional<Gdt35ExtendedContext> extract_extended_context(const GdtRecord& record) {
  Gdt35ExtendedContext context;
  if (!record.fields.empty()) {
    using namespace field;
    collect(FieldGroup(record, kLabTestName,
                       {kLabTestLabel, kLabResultValue, kLabUnit, kLabReferenceRange, kLabDate,
                        kLabStatus}),
            context.labResults, build_lab_result);
    collect(
        FieldGroup(record, kMedicationName,
                   {kMedicationDosage, kMedicationForm, kMedicationInstructions, kMedicationPzn}),
        context.medications, build_medication);
    collect(FieldGroup(record, kVitalType, {kVitalValue, kVitalUnit, kVitalDate}),
            context.vitalSigns, build_vital_sign);
    const auto& substances = record.field_values(kAllergySubstance);
    for (std::size_t i = 0; i < substances.size(); ++i) {
      if (auto a = build_allergy(record, i, substances[i]))
        context.allergies.push_back(std::move(*a));
    }

    // Neither field leads, so the longer list sets the count: three codes and one text make three
    // diagnoses, the last two without text.
    const std::size_t diagnoses = std::max(record.field_values(field::kDiagnosisIcd10).size(),
                                           record.field_values(field::kDiagnosisText).size());
    for (std::size_t i = 0; i < diagnoses; ++i) {
      if (auto d = build_diagnosis(record, i)) context.diagnoses.push_back(std::move(*d));
    }

    // All 6227 values come before any 6228 value, whatever their order in the file.
    for (std::string_view id : {field::kComment, field::kCommentContinued}) {
      for (const auto& comment : record.field_values(id)) {
        if (!comment.empty()) context.comments.push_back(comment);
      }
    }
  }

  // Also true when entries were present but all dropped, such as a lone test without a result.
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
