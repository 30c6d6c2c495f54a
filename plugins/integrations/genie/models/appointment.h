#pragma once
// Appointment types and free slots: requests, output documents, records and UI forms.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

struct AppointmentType {
  std::string name;
  std::int32_t num_slots = 0;
  bool operator==(const AppointmentType&) const = default;
};

struct AppointmentSlot {
  std::int32_t id = 0;
  std::string date_time;
  std::int32_t duration = 0;
  bool operator==(const AppointmentSlot&) const = default;
};

// One child of the types document: a `type` name or the `num_cells` count that follows it.
struct AppointmentTypeElement {
  enum class Kind { type, num_cells };
  Kind kind = Kind::type;
  std::string name;
  std::int32_t count = 0;
};

struct GetAppointmentTypesResult {
  std::vector<AppointmentTypeElement> elements;

  // One type for each `num_cells` that follows a `type`; unpaired elements are dropped.
  std::vector<AppointmentType> into_appointment_types() const;
};

RequestRecord get_appointment_types_request(std::string_view xmlns, std::string_view connection_id);

struct FindAppointmentSlotsParams {
  std::string start_date;
  std::string end_date;
  std::string appointment_type;
  std::int32_t practitioner_id = 0;
};

RequestRecord find_appointment_slots_request(std::string_view xmlns, std::string_view sender,
                                             std::string_view password,
                                             std::string_view connection_id,
                                             const FindAppointmentSlotsParams& params);

// The decoded output documents; the error text is the reader's (names, never values).
std::expected<GetAppointmentTypesResult, std::string> read_appointment_types_document(
    std::string_view xml);
std::expected<std::vector<AppointmentSlot>, std::string> read_appointment_slots_document(
    std::string_view xml);

// {"name", "numSlots"} and {"id", "dateTime", "duration"}, in that order.
nlohmann::ordered_json to_json(const AppointmentType& type);
nlohmann::ordered_json to_json(const AppointmentSlot& slot);

}  // namespace tavio::genie
