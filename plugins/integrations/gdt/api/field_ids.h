/*
 * Holds the ids as text, so they compare directly with the ids of a record's lines and serve as
 * keys for looking up values. In the lab, medication and vital groups one id leads and the rest
 * are its companions.
 */
#pragma once
// The GDT field ids this program reads or writes.

#include <string_view>

namespace tavio::gdt::field {

inline constexpr std::string_view kRecordType = "8000";
inline constexpr std::string_view kSenderId = "8316";
inline constexpr std::string_view kReceiverId = "8315";
inline constexpr std::string_view kVersion = "9218";

inline constexpr std::string_view kPatientId = "3000";
inline constexpr std::string_view kLastName = "3101";
inline constexpr std::string_view kFirstName = "3102";
inline constexpr std::string_view kDateOfBirth = "3103";
inline constexpr std::string_view kSex = "3110";

// Leads the lab group: each line starts a new test.
inline constexpr std::string_view kLabTestName = "8410";
inline constexpr std::string_view kLabTestLabel = "8411";  // the test's name in words
// A single line with this id in a record makes 8411 a label there; without one, 8411 is read as
// the result.
inline constexpr std::string_view kLabResultValue = "8420";
inline constexpr std::string_view kLabStatus = "8418";
inline constexpr std::string_view kLabUnit = "8421";
inline constexpr std::string_view kLabReferenceRange = "8422";
inline constexpr std::string_view kLabDate = "8432";

inline constexpr std::string_view kMedicationName = "8470";
inline constexpr std::string_view kMedicationDosage = "8471";
inline constexpr std::string_view kMedicationForm = "8472";
inline constexpr std::string_view kMedicationInstructions = "8473";
inline constexpr std::string_view kMedicationPzn = "8474";

inline constexpr std::string_view kVitalType = "8480";
inline constexpr std::string_view kVitalValue = "8481";
inline constexpr std::string_view kVitalUnit = "8482";
inline constexpr std::string_view kVitalDate = "8483";

inline constexpr std::string_view kAllergyType = "8490";
// Leads its group although 8490 has the lower number: without a substance there is no allergy.
inline constexpr std::string_view kAllergySubstance = "8491";
inline constexpr std::string_view kAllergySeverity = "8492";

// Code and text are equals: either one makes a diagnosis.
inline constexpr std::string_view kDiagnosisIcd10 = "6001";
inline constexpr std::string_view kDiagnosisText = "6003";
inline constexpr std::string_view kDiagnosisCertainty = "6004";

inline constexpr std::string_view kComment = "6227";
inline constexpr std::string_view kCommentContinued = "6228";

// Stands as the content of an 8000 line, not as a field id.
inline constexpr std::string_view kNoteRecordType = "6310";

}  // namespace tavio::gdt::field
