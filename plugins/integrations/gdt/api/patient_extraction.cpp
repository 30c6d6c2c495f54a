/*
 * Builds a PatientData from a parsed GDT record. extract_patient_data first copies the required
 * fields in table order and stops at the first one that is absent. Date of birth and sex then go
 * through parse_date_of_birth and normalize_gender, where an unusable value leaves only its own
 * result empty. The extended context comes last, with its session text formatted only if there is
 * a context. Names and the full source path appear in debug lines, while the info line gets a
 * redacted source.
 */
#include "plugins/integrations/gdt/api/patient_extraction.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/integrations/gdt/api/decimal.h"
#include "plugins/integrations/gdt/api/extended_context.h"
#include "plugins/integrations/gdt/api/field_ids.h"
#include "plugins/integrations/gdt/api/session_context.h"
#include "plugins/integrations/gdt/debug_text.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kPatientExtractionTarget = "gdt::parser";

// Pairs a field id with the member it fills, so that one loop can check and copy all required
// fields.
struct RequiredField {
  std::string_view id;
  std::string_view name;
  std::string PatientData::*member;
};

// The order decides which error is returned: a record without 3000 and 3101 reports 3000, the
// patient number.
constexpr RequiredField kRequiredFields[] = {
    {field::kPatientId, "Patient ID", &PatientData::patientId},
    {field::kLastName, "Last Name", &PatientData::lastName},
    {field::kFirstName, "First Name", &PatientData::firstName},
};

std::string source_redacted(const std::optional<std::string>& source) {
  return source ? redact_path(*source) : "None";
}

// Day, month and year from byte groups of an 8-byte value; absent unless each group is a
// number and the values are in range.
std::optional<std::string> read_date(std::string_view v, std::size_t day_at, std::size_t month_at,
                                     std::size_t year_at) {
  // substr throws if its start lies past the end, so callers must pass a value of eight bytes, as
  // parse_date_of_birth does after its length check.
  const auto day = parse_unsigned_decimal(v.substr(day_at, 2));
  const auto month = parse_unsigned_decimal(v.substr(month_at, 2));
  const auto year = parse_unsigned_decimal(v.substr(year_at, 4));
  if (!day || !month || !year) return std::nullopt;
  if (*year < 1900 || *year > 2100 || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  // The range check guarantees a four-digit year, so only month and day need padding.
  return fmt::format("{}-{:02}-{:02}", *year, *month, *day);
}

}  // namespace

std::expected<std::string, GdtError> parse_date_of_birth(std::string_view v) {
  const auto invalid = [&](std::string message) {
    return std::unexpected(GdtError(GdtError::ParseError{std::string(field::kDateOfBirth),
                                                         std::move(message)}));
  };
  // The length is counted in bytes, so a two-byte UTF-8 letter followed by six digits passes here
  // and is stopped by the digit check.
  if (v.size() != 8) return invalid(fmt::format("Invalid date format: '{}' (expected 8 digits)", v));
  // Digits only: the number reader would also take a "+" at the start of each group.
  if (v.find_first_not_of("0123456789") == std::string_view::npos) {
    // No value fits both readings: day-first needs its last four digits between 1900 and 2100, and
    // year-first would take the leading 19, 20 or 21 of those as a month. Trying day-first first
    // therefore never hides a valid year-first date.
    if (auto date = read_date(v, 0, 2, 4)) return *date;
    if (auto date = read_date(v, 6, 4, 0)) return *date;
  }
  return invalid(fmt::format("Cannot parse date '{}' as DDMMYYYY or YYYYMMDD", v));
}

std::optional<std::string> normalize_gender(std::string_view value) {
  // Only ASCII letters can spell a known code, and no other character upper-cases to one, so
  // ASCII upper-casing decides exactly as full Unicode upper-casing would.
  std::string code(utf8::trim(value));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (code.empty()) return std::nullopt;
  // The whole trimmed code must match, so "MW" ends as "unknown" rather than "male".
  if (code == "1" || code == "M") return "male";
  if (code == "2" || code == "W" || code == "F") return "female";
  if (code == "3" || code == "D") return "other";
  return "unknown";
}

std::expected<PatientData, GdtError> extract_patient_data(const GdtRecord& record,
                                                          std::optional<std::string> source) {
  TAVIO_DEBUG(kPatientExtractionTarget, "Extracting patient data, source={}", debug_optional(source));

  PatientData patient;
  for (const auto& required : kRequiredFields) {
    // Only an absent field is an error; a field that is present but empty is accepted and stored
    // as an empty string.
    auto value = record.get_field(required.id);
    if (!value) {
      return std::unexpected(GdtError::MissingRequiredField{std::string(required.id),
                                                            std::string(required.name)});
    }
    patient.*required.member = std::string(*value);
  }

  if (auto raw = record.get_field(field::kDateOfBirth)) {
    auto date = parse_date_of_birth(*raw);
    if (date) {
      patient.dateOfBirth = std::move(*date);
    } else {
      // The error text holds the date of birth itself, which stays out of warning lines.
      TAVIO_WARN(kPatientExtractionTarget, "Could not parse date of birth, field_id={}", field::kDateOfBirth);
      TAVIO_DEBUG(kPatientExtractionTarget, "Could not parse date of birth, error={}", date.error().write_debug());
    }
  }

  if (auto raw = record.get_field(field::kSex)) {
    // The raw code is kept untrimmed, even when normalisation yields no gender.
    patient.genderRaw = std::string(*raw);
    patient.gender = normalize_gender(*raw);
  }

  patient.sourceGdtId = record.sender;

  TAVIO_DEBUG(kPatientExtractionTarget, "Patient data extracted, patient_id={}, name={} {}, source={}",
              patient.patientId, patient.firstName, patient.lastName, debug_optional(source));
  TAVIO_INFO(kPatientExtractionTarget, "Patient data extracted, source={}", source_redacted(source));

  patient.extendedContext = extract_extended_context(record);
  if (patient.extendedContext) {
    patient.contextForSession = format_context_for_session(*patient.extendedContext);
  }
  // Moved only here because the log lines above still read the source.
  patient.sourceFile = std::move(source);
  return patient;
}

}  // namespace tavio::gdt
