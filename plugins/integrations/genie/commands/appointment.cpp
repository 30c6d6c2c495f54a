// Appointment types and free slots.

#include "plugins/integrations/genie/api/appointment.h"

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/frame.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using Json = nlohmann::ordered_json;
using JsonResult = std::expected<Json, GenieError>;

// Works for any record type that has a to_json overload. An empty vector gives [] and not null,
// because out starts as an array.
template <typename Record>
Json array_of(const std::vector<Record>& records) {
  Json out = Json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

// params is taken by value so that the strings live in this coroutine's own frame while it is
// suspended on the API call; a reference could dangle.
awaitable<JsonResult> slots(GenieClient client, FindAppointmentSlotsParams params) {
  AppointmentApi api(client);
  auto found = co_await api.find_appointment_slots(params.start_date, params.end_date,
                                                   params.appointment_type, params.practitioner_id);
  if (!found) co_return std::unexpected(std::move(found).error());
  TAVIO_DEBUG(kIpcTarget, "Returning {} appointment slots", found->size());
  co_return array_of(*found);
}

awaitable<JsonResult> types(GenieClient client) {
  AppointmentApi api(client);
  auto found = co_await api.get_appointment_types();
  if (!found) co_return std::unexpected(std::move(found).error());
  TAVIO_DEBUG(kIpcTarget, "Returning {} appointment types", found->size());
  co_return array_of(*found);
}

}  // namespace

// Arguments are read in a fixed order and the first bad one answers the call, so a call lacking
// both dates hears only about start_date.
awaitable<void> find_appointment_slots_command(shell::Call call, CommandContext) {
  // args is built from call, so all reading is finished before call is moved into the frame at the
  // end.
  integrations::CallArgs args(call);
  FindAppointmentSlotsParams params;
  auto start_date = args.text("start_date");
  if (!start_date) {
    call.reject(start_date.error());
    // Leaving here matters: dereferencing start_date below while it holds an error would be
    // undefined.
    co_return;
  }
  auto end_date = args.text("end_date");
  if (!end_date) {
    call.reject(end_date.error());
    co_return;
  }
  auto type = args.text("appointment_type");
  if (!type) {
    call.reject(type.error());
    co_return;
  }
  auto practitioner = args.i32("practitioner_id");
  if (!practitioner) {
    call.reject(practitioner.error());
    co_return;
  }
  params.start_date = std::move(*start_date);
  params.end_date = std::move(*end_date);
  params.appointment_type = std::move(*type);
  params.practitioner_id = *practitioner;
  // Logged before params is moved into the lambda, after which its strings could no longer be
  // relied on.
  TAVIO_DEBUG(kIpcTarget,
              "find_appointment_slots called: type='{}', practitioner={}, dates={} to {}",
              params.appointment_type, params.practitioner_id, params.start_date, params.end_date);
  // The captured params is const inside the lambda, so slots receives a fresh copy on each run and
  // the operation could be run again with the same values.
  GenieCommandOperation operation = [params = std::move(params)](GenieClient client) {
    return slots(std::move(client), params);
  };
  co_await run_genie_command(std::move(call), "find_appointment_slots", std::move(operation));
}

awaitable<void> get_appointment_types_command(shell::Call call, CommandContext) {
  TAVIO_DEBUG(kIpcTarget, "get_appointment_types called");
  // types reads nothing from the call, so the plain function serves as the operation without a
  // lambda.
  GenieCommandOperation operation = types;
  co_await run_genie_command(std::move(call), "get_appointment_types", std::move(operation));
}

}  // namespace tavio::genie
