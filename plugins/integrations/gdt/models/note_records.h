#pragma once
// The records of the note and configuration commands: the note request with its sections
// (read from the web UI) and the four result records (written back to it).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/integrations/gdt/models/patient_data.h"

namespace tavio::gdt {

struct NoteSection {
  std::string heading;
  std::string content;
  std::optional<std::string> categoryCode;
  friend bool operator==(const NoteSection&, const NoteSection&) = default;
};

struct SendNoteRequest {
  std::string patientId;
  std::string patientLastName;
  std::string patientFirstName;
  std::optional<std::string> dateOfBirth;
  std::optional<std::string> genderRaw;
  std::optional<std::string> gender;
  std::string sourceGdtId;
  std::string noteContent;
  std::vector<NoteSection> noteSections;
  std::optional<std::string> description;
  std::optional<std::string> pdfFilePath;

  // The request's patient: a date of birth that is blank after trimming counts as absent.
  PatientData to_patient_data() const;
};

struct ValidationResult {
  bool isValid = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

struct ConnectionTestResult {
  bool success = false;
  std::string message;
  bool folderOk = false;
};

struct SendNoteResult {
  bool success = true;
  std::string filePath;
  std::string filename;
  std::string message;
};

struct GdtWatcherStatus {
  bool running = false;
  std::string inputFolder;
  std::uint32_t filesProcessed = 0;
  std::optional<std::string> lastError;
};

}  // namespace tavio::gdt
