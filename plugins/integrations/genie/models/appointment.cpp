/*
 * Builds the requests for appointment types and free slots, and decodes their answers. Slots are
 * ordinary records, one `appt` element each. Types arrive as a flat sequence of names and counts,
 * so they are read in two steps: the document becomes a list of elements in document order, and
 * into_appointment_types pairs them afterwards.
 */
#include "plugins/integrations/genie/models/appointment.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/try.h"
#include "plugins/integrations/genie/api/xml_reader.h"
#include "plugins/integrations/genie/models/session_request.h"

namespace tavio::genie {
namespace {

std::expected<AppointmentSlot, std::string> read_slot(pugi::xml_node element) {
  RecordReader fields(element);
  AppointmentSlot slot;
  slot.id = TAVIO_TRY(fields.i32("id"));
  slot.date_time = TAVIO_TRY(fields.text("dateTime"));
  slot.duration = TAVIO_TRY(fields.i32("duration"));
  return slot;
}

}  // namespace

// Holds the latest name until a count arrives. The sequence A, 2, 3, B, C, 1, D gives A with 2 and
// C with 1: the 3 finds no name waiting, B is overwritten by C, and D never gets a count.
std::vector<AppointmentType> GetAppointmentTypesResult::into_appointment_types() const {
  std::vector<AppointmentType> out;
  std::optional<std::string> pending;
  for (const auto& element : elements) {
    if (element.kind == AppointmentTypeElement::Kind::type) {
      pending = element.name;
    } else if (pending) {
      out.push_back({std::move(*pending), element.count});
      // Moving the string out leaves the optional engaged, so without this reset a second count
      // would be paired with a moved-from name.
      pending.reset();
    }
  }
  return out;
}

RequestRecord get_appointment_types_request(std::string_view xmlns,
                                            std::string_view connection_id) {
  return {
      "WS_PR_GetTypes", std::string(xmlns), {{"s44D_vConnectionID", std::string(connection_id)}}};
}

RequestRecord find_appointment_slots_request(std::string_view xmlns, std::string_view sender,
                                             std::string_view password,
                                             std::string_view connection_id,
                                             const FindAppointmentSlotsParams& params) {
  // The practitioner ID is widened to 64 bits and sent as an integer; the other three values go as
  // text.
  return session_request("WS_PR_FindAppts", xmlns, sender, password, connection_id,
                         {{"s44D_vT_StartDate", params.start_date},
                          {"s44D_vT_EndDate", params.end_date},
                          {"s44D_vT_Type", params.appointment_type},
                          {"s44D_vL_Provider", std::int64_t{params.practitioner_id}}});
}

std::expected<GetAppointmentTypesResult, std::string> read_appointment_types_document(
    std::string_view xml) {
  // The child nodes and `name` point into `doc`, so it has to outlive the loop. The returned
  // elements own their strings.
  auto doc = TAVIO_TRY(XmlDocument::parse(xml));
  GetAppointmentTypesResult out;
  for (auto child : child_elements(doc.root())) {
    std::string_view name = child.name();
    AppointmentTypeElement element;
    // `kind` already defaults to a type, so only the name has to be set here.
    if (name == "type") {
      element.name = TAVIO_TRY(element_text(child));
    } else if (name == "num_cells") {
      auto text = TAVIO_TRY(element_text(child));
      auto count = parse_i32(text);
      // An empty count, `1.5` or 2147483648, one above the 32-bit maximum, ends the whole read
      // here. The message names the field but leaves out its value.
      if (!count) return std::unexpected("invalid 32-bit integer in field `num_cells`");
      element.kind = AppointmentTypeElement::Kind::num_cells;
      element.count = *count;
    } else {
      // Stricter than the slot reader, which passes over other elements before and after its
      // records.
      return std::unexpected(fmt::format("unexpected element `{}` among the types", name));
    }
    out.elements.push_back(std::move(element));
  }
  return out;
}

std::expected<std::vector<AppointmentSlot>, std::string> read_appointment_slots_document(
    std::string_view xml) {
  return read_root_records(xml, "appt", read_slot);
}

nlohmann::ordered_json to_json(const AppointmentType& type) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = type.name;
  out["numSlots"] = type.num_slots;
  return out;
}

nlohmann::ordered_json to_json(const AppointmentSlot& slot) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = slot.id;
  out["dateTime"] = slot.date_time;
  out["duration"] = slot.duration;
  return out;
}

}  // namespace tavio::genie
