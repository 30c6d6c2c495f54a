#pragma once
// Patients as Genie's search and day lists carry them, the practitioners attached to them,
// the requests of both operations, and the UI forms (every key written, nulls kept).

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

struct UsualGP {
  std::int32_t id = 0;
  std::optional<std::string> title;
  std::string surname;
  std::string firstname;
  bool operator==(const UsualGP&) const = default;
};

struct Referrer {
  std::int32_t id = 0;
  std::optional<std::string> title;
  std::string surname;
  std::string firstname;
  bool operator==(const Referrer&) const = default;
};

struct Referrers {
  std::vector<Referrer> referrer;
  bool operator==(const Referrers&) const = default;
};

struct Patient {
  std::int32_t ptid = 0;
  std::string surname;
  std::string firstname;
  std::optional<std::string> middlename;
  std::optional<std::string> prefix;
  std::string dob;
  std::optional<std::int32_t> providerid;
  std::optional<UsualGP> usual_gp;
  std::optional<Referrers> referrers;
  bool operator==(const Patient&) const = default;
};

struct PatientAppointment {
  std::int32_t id = 0;
  std::string date_time;
  std::int32_t ptid = 0;
  std::string surname;
  std::string firstname;
  std::optional<std::string> middlename;
  std::optional<std::string> prefix;
  std::string dob;
  std::optional<std::string> medicareno;
  std::optional<std::string> medicareref;
  std::optional<std::string> last_updated;
  std::optional<std::string> last_seen;
  std::optional<std::int32_t> providerid;
  std::optional<UsualGP> usual_gp;
  std::optional<Referrers> referrers;
  bool operator==(const PatientAppointment&) const = default;
};

struct UsualGpDto {
  std::int32_t gp_id = 0;
  std::optional<std::string> title;
  std::string last_name;
  std::string first_name;
};

struct ReferrerDto {
  std::int32_t referrer_id = 0;
  std::optional<std::string> title;
  std::string last_name;
  std::string first_name;
};

struct PatientDto {
  std::int32_t patient_id = 0;
  std::string last_name;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::optional<std::string> prefix;
  std::string date_of_birth;
  std::optional<std::int32_t> practitioner_id;
  std::optional<UsualGpDto> usual_gp;
  std::vector<ReferrerDto> referrers;  // empty when the patient has none

  static PatientDto from_patient(Patient patient);
};

struct PatientAppointmentDto {
  std::int32_t appointment_id = 0;
  std::string date_time;
  std::int32_t patient_id = 0;
  std::string last_name;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::optional<std::string> prefix;
  std::string date_of_birth;
  std::optional<std::string> medicare_number;
  std::optional<std::string> medicare_reference;
  std::optional<std::string> last_updated;
  std::optional<std::string> last_seen;
  std::optional<std::int32_t> practitioner_id;
  std::optional<UsualGpDto> usual_gp;
  std::vector<ReferrerDto> referrers;

  static PatientAppointmentDto from_appointment(PatientAppointment appointment);
};

RequestRecord search_patients_request(std::string_view xmlns, std::string_view sender,
                                      std::string_view password, std::string_view connection_id,
                                      std::string_view last_name, std::string_view first_name);
RequestRecord find_patients_for_day_request(std::string_view xmlns, std::string_view sender,
                                            std::string_view password,
                                            std::string_view connection_id, std::string_view day);

// The output documents (root name not examined). Error texts name fields, never values.
std::expected<std::vector<Patient>, std::string> read_patients_document(std::string_view xml);
std::expected<std::vector<PatientAppointment>, std::string> read_patients_for_day_document(
    std::string_view xml);

nlohmann::ordered_json to_json(const UsualGpDto& gp);
nlohmann::ordered_json to_json(const ReferrerDto& referrer);
nlohmann::ordered_json to_json(const PatientDto& patient);
nlohmann::ordered_json to_json(const PatientAppointmentDto& appointment);

}  // namespace tavio::genie
