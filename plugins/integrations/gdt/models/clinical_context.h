/*
 * Plain value records for one patient's clinical data, gathered as lists in a single context. A
 * plain string is a required text and may be empty, while an optional one tells "not sent" apart
 * from "sent empty". Equality compares all members, so those two states count as different.
 */
#pragma once
// The extended clinical context a practice system may send with a patient. Values are the
// sender's texts, taken over unchanged (decimal commas, dates and codes as sent).

#include <optional>
#include <string>
#include <vector>

namespace tavio::gdt {

struct LabResult {
  std::string testName;
  std::string result;
  // The empty initialiser lets {.testName = "K", .result = "4"} leave this and the following
  // members absent.
  std::optional<std::string> unit{};
  std::optional<std::string> referenceRange{};
  std::optional<std::string> date{};
  std::optional<std::string> status{};
  friend bool operator==(const LabResult&, const LabResult&) = default;
};

struct Medication {
  std::string name;
  std::optional<std::string> dosage{};
  std::optional<std::string> form{};
  std::optional<std::string> instructions{};
  std::optional<std::string> pzn{};
  friend bool operator==(const Medication&, const Medication&) = default;
};

struct VitalSign {
  std::string vitalType;
  std::string value;
  std::optional<std::string> unit{};
  std::optional<std::string> date{};
  friend bool operator==(const VitalSign&, const VitalSign&) = default;
};

struct Allergy {
  std::optional<std::string> allergyType{};
  std::string substance;
  std::optional<std::string> severity{};
  friend bool operator==(const Allergy&, const Allergy&) = default;
};

// No member is required, so a diagnosis without any content is a valid value.
struct Diagnosis {
  std::optional<std::string> icd10Code{};
  std::optional<std::string> text{};
  std::optional<std::string> certainty{};
  friend bool operator==(const Diagnosis&, const Diagnosis&) = default;
};

struct Gdt35ExtendedContext {
  std::vector<LabResult> labResults{};
  std::vector<Medication> medications{};
  std::vector<VitalSign> vitalSigns{};
  std::vector<Allergy> allergies{};
  std::vector<Diagnosis> diagnoses{};
  std::vector<std::string> comments{};

  // Has to name each list: one left out here would let a context filled only there pass as empty.
  bool empty() const {
    return labResults.empty() && medications.empty() && vitalSigns.empty() && allergies.empty() &&
           diagnoses.empty() && comments.empty();
  }
  friend bool operator==(const Gdt35ExtendedContext&, const Gdt35ExtendedContext&) = default;
};

}  // namespace tavio::gdt
