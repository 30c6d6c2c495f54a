#include "plugins/integrations/genie/api/patient.h"

#include "base/log.h"
#include "plugins/integrations/genie/api/operation_reply.h"
#include "plugins/integrations/genie/api/session.h"
#include "plugins/integrations/genie/models/output_payload.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using PatientsResult = std::expected<std::vector<Patient>, GenieError>;
using DayResult = std::expected<std::vector<PatientAppointment>, GenieError>;

constexpr std::string_view kPatientTarget = "genie::patient";
constexpr ReplyCheck kPatientSearchReply{GenieOperation::SearchPatients, kPatientTarget, "SearchPatients",
                                  kTextOutput};
constexpr ReplyCheck kDayReply{GenieOperation::FindPatientsForDay, kPatientTarget, "FindPatientsForDay",
                               kTextOutput};

awaitable<PatientsResult> search_attempt(PatientApi api, std::string last_name,
                                         std::string first_name) {
  auto output = co_await api.call_for_output(
      kPatientSearchReply,
      [&](const std::string& id) {
        return search_patients_request(api.soap().xmlns, api.sender(), api.password(), id,
                                       last_name, first_name);
      },
      BodyLog::withheld);
  if (!output) co_return std::unexpected(std::move(output).error());
  auto patients = read_patients_document(*output);
  if (!patients) co_return std::unexpected(GenieError::xml_deserialize(patients.error()));
  TAVIO_DEBUG(kPatientTarget, "Found {} patients", patients->size());
  co_return std::move(*patients);
}

awaitable<DayResult> day_attempt(PatientApi api, std::string day) {
  auto output = co_await api.call_for_output(
      kDayReply,
      [&](const std::string& id) {
        return find_patients_for_day_request(api.soap().xmlns, api.sender(), api.password(), id,
                                             day);
      },
      BodyLog::withheld);
  if (!output) co_return std::unexpected(std::move(output).error());
  auto appointments = read_patients_for_day_document(*output);
  if (!appointments) co_return std::unexpected(GenieError::xml_deserialize(appointments.error()));
  TAVIO_DEBUG(kPatientTarget, "Found {} appointments for day {}", appointments->size(), day);
  co_return std::move(*appointments);
}

}  // namespace

awaitable<PatientsResult> PatientApi::search_patients(std::string last_name,
                                                      std::string first_name) const {
  TAVIO_DEBUG(kPatientTarget, "Searching patients");
  // Names searched for are patient data: only their lengths reach the log.
  TAVIO_TRACE(kPatientTarget, "Search params: last_name=[{} bytes], first_name=[{} bytes]",
              last_name.size(), first_name.size());
  std::function<awaitable<PatientsResult>()> attempt = [api = *this, last_name, first_name]() {
    return search_attempt(api, last_name, first_name);
  };
  co_return co_await with_session_renewal<std::vector<Patient>>(soap(), std::move(attempt));
}

awaitable<DayResult> PatientApi::find_patients_for_day(std::string day) const {
  TAVIO_DEBUG(kPatientTarget, "Finding patients for day: {}", day);
  std::function<awaitable<DayResult>()> attempt = [api = *this, day]() {
    return day_attempt(api, day);
  };
  co_return co_await with_session_renewal<std::vector<PatientAppointment>>(soap(),
                                                                           std::move(attempt));
}

}  // namespace tavio::genie
