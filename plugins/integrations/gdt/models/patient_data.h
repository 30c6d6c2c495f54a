#pragma once
// PatientData: the patient of one incoming GDT record, as the web UI receives it and hands it
// back with a note.

#include <optional>
#include <string>

#include "plugins/integrations/gdt/models/clinical_context.h"

namespace tavio::gdt {

struct PatientData {
  std::string patientId;
  std::string lastName;
  std::string firstName;
  std::optional<std::string> dateOfBirth{};  // YYYY-MM-DD
  std::optional<std::string> genderRaw{};    // field 3110 as received
  std::optional<std::string> gender{};       // "male", "female", "other" or "unknown"
  std::string sourceGdtId;
  std::optional<std::string> sourceFile{};
  std::optional<Gdt35ExtendedContext> extendedContext{};
  std::optional<std::string> contextForSession{};
  friend bool operator==(const PatientData&, const PatientData&) = default;
};

}  // namespace tavio::gdt
