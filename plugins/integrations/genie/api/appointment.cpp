#include "plugins/integrations/genie/api/appointment.h"

#include "base/log.h"
#include "plugins/integrations/genie/api/operation_reply.h"
#include "plugins/integrations/genie/api/output.h"
#include "plugins/integrations/genie/api/session.h"
#include "plugins/integrations/genie/models/output_payload.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using TypesResult = std::expected<std::vector<AppointmentType>, GenieError>;
using SlotsResult = std::expected<std::vector<AppointmentSlot>, GenieError>;

constexpr std::string_view kAppointmentTarget = "genie::appointment";
constexpr ReplyCheck kTypesReply{GenieOperation::GetTypes, kAppointmentTarget, "GetAppointmentTypes",
                                 kBlobOutput};
constexpr ReplyCheck kSlotsReply{GenieOperation::FindAppts, kAppointmentTarget, "FindAppointmentSlots",
                                 kBlobOutput};

awaitable<TypesResult> types_attempt(AppointmentApi api) {
  auto output = co_await api.call_for_output(kTypesReply, [&](const std::string& id) {
    return get_appointment_types_request(api.soap().xmlns, id);
  });
  if (!output) co_return std::unexpected(std::move(output).error());
  auto document = decode_output_blob(*output);
  if (!document) co_return std::unexpected(std::move(document).error());
  auto result = read_appointment_types_document(*document);
  if (!result) co_return std::unexpected(GenieError::xml_deserialize(result.error()));
  auto types = result->into_appointment_types();
  TAVIO_DEBUG(kAppointmentTarget, "Found {} appointment types", types.size());
  co_return types;
}

awaitable<SlotsResult> slots_attempt(AppointmentApi api, FindAppointmentSlotsParams params) {
  auto output = co_await api.call_for_output(kSlotsReply, [&](const std::string& id) {
    return find_appointment_slots_request(api.soap().xmlns, api.sender(), api.password(), id,
                                          params);
  });
  if (!output) co_return std::unexpected(std::move(output).error());
  auto document = decode_output_blob(*output);
  if (!document) co_return std::unexpected(std::move(document).error());
  auto slots = read_appointment_slots_document(*document);
  if (!slots) co_return std::unexpected(GenieError::xml_deserialize(slots.error()));
  TAVIO_DEBUG(kAppointmentTarget, "Found {} appointment slots", slots->size());
  co_return std::move(*slots);
}

}  // namespace

awaitable<TypesResult> AppointmentApi::get_appointment_types() const {
  TAVIO_DEBUG(kAppointmentTarget, "Getting appointment types...");
  std::function<awaitable<TypesResult>()> attempt = [api = *this]() { return types_attempt(api); };
  co_return co_await with_session_renewal<std::vector<AppointmentType>>(soap(), std::move(attempt));
}

awaitable<SlotsResult> AppointmentApi::find_appointment_slots(std::string start_date,
                                                              std::string end_date,
                                                              std::string appointment_type,
                                                              std::int32_t practitioner_id) const {
  TAVIO_DEBUG(kAppointmentTarget, "Finding appointment slots: type='{}', practitioner={}, dates={} to {}",
              appointment_type, practitioner_id, start_date, end_date);
  FindAppointmentSlotsParams params{std::move(start_date), std::move(end_date),
                                    std::move(appointment_type), practitioner_id};
  std::function<awaitable<SlotsResult>()> attempt = [api = *this, params]() {
    return slots_attempt(api, params);
  };
  co_return co_await with_session_renewal<std::vector<AppointmentSlot>>(soap(), std::move(attempt));
}

}  // namespace tavio::genie
