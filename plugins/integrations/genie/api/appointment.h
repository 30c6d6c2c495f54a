#pragma once
// The facade for appointment types and free slots; built from a client for one command call.

#include <cstdint>
#include <vector>

#include "plugins/integrations/genie/api/api_facade.h"
#include "plugins/integrations/genie/models/appointment.h"

namespace tavio::genie {

class AppointmentApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;

  // The facade must outlive the calls. Both renew an expired session once and retry; a final
  // failure is reported.
  boost::asio::awaitable<std::expected<std::vector<AppointmentType>, GenieError>>
  get_appointment_types() const;
  // The texts go out unchanged; the server judges them.
  boost::asio::awaitable<std::expected<std::vector<AppointmentSlot>, GenieError>>
  find_appointment_slots(std::string start_date, std::string end_date, std::string appointment_type,
                         std::int32_t practitioner_id) const;
};

}  // namespace tavio::genie
