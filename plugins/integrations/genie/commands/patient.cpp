// Patient search and the patients booked on one day.

#include "plugins/integrations/genie/api/patient.h"

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/frame.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using Json = nlohmann::ordered_json;
using JsonResult = std::expected<Json, GenieError>;

// Owns the names, so they can be moved into the request; the caller's copy is untouched.
awaitable<JsonResult> search_patients(GenieClient client, NameSearch names) {
  PatientApi api(client);
  auto patients =
      co_await api.search_patients(std::move(names.last_name), std::move(names.first_name));
  if (!patients) co_return std::unexpected(std::move(patients).error());
  // Starts as an array, because a default `Json` is null and an empty result has to be [].
  Json out = Json::array();
  for (auto& patient : *patients)
    out.push_back(to_json(PatientDto::from_patient(std::move(patient))));
  TAVIO_DEBUG(kIpcTarget, "Returning {} patients", out.size());
  co_return out;
}

awaitable<JsonResult> day_list(GenieClient client, std::string date) {
  PatientApi api(client);
  // `date` is copied or referenced here, not moved, because the log line at the end still needs
  // it.
  auto appointments = co_await api.find_patients_for_day(date);
  if (!appointments) co_return std::unexpected(std::move(appointments).error());
  Json out = Json::array();
  for (auto& appointment : *appointments) {
    out.push_back(to_json(PatientAppointmentDto::from_appointment(std::move(appointment))));
  }
  TAVIO_DEBUG(kIpcTarget, "Returning {} appointments for date {}", out.size(), date);
  co_return out;
}

// Eight ASCII digits; the calendar is Genie's to judge.
bool is_day_text(std::string_view date) {
  // The size is in bytes: eight full-width digits take 24 bytes in UTF-8 and fail here. "20241399"
  // passes, although there is no month 13.
  if (date.size() != 8) return false;
  for (char c : date) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// The argument reading and the logging that keeps the names out are in `run_name_search_command`;
// this gives it just the name and the search.
awaitable<void> search_patients_command(shell::Call call, CommandContext) {
  NameSearchOperation operation = search_patients;
  co_await run_name_search_command(std::move(call), "search_patients", std::move(operation));
}

awaitable<void> find_patient_appointments_command(shell::Call call, CommandContext) {
  integrations::CallArgs args(call);
  auto date = args.text("date");
  if (!date) {
    call.reject(date.error());
    co_return;
  }
  TAVIO_DEBUG(kIpcTarget, "find_patient_appointments called for date: {}", *date);
  // Checked before the frame looks for a client, so a badly written date gives the invalid-input
  // error even without a connection.
  if (!is_day_text(*date)) {
    TAVIO_ERROR(kIpcTarget, "find_patient_appointments invalid date format: {}", *date);
    call.reject_ordered(
        to_json(GenieError::invalid_input("Invalid date format. Expected YYYYMMDD")));
    co_return;
  }
  // Hands `day_list` its own copy of the date. The coroutine then owns its text and does not refer
  // back to this closure.
  GenieCommandOperation operation = [date = std::move(*date)](GenieClient client) {
    return day_list(std::move(client), date);
  };
  co_await run_genie_command(std::move(call), "find_patient_appointments", std::move(operation));
}

}  // namespace tavio::genie
