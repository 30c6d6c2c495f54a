#pragma once
// The facade for patient search and the patients of a day; built from a client for one command
// call, which it must outlive.

#include <vector>

#include "plugins/integrations/genie/api/api_facade.h"
#include "plugins/integrations/genie/models/patient.h"

namespace tavio::genie {

class PatientApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;

  // Both renew an expired session once and retry; a final failure is reported. The texts go
  // out unchanged. Their exchange logs withhold the bodies: they carry patient data.
  boost::asio::awaitable<std::expected<std::vector<Patient>, GenieError>> search_patients(
      std::string last_name, std::string first_name) const;
  boost::asio::awaitable<std::expected<std::vector<PatientAppointment>, GenieError>>
  find_patients_for_day(std::string day) const;
};

}  // namespace tavio::genie
