#pragma once
// The facade for appointment types and free slots; built from a client for one command call.

#include "plugins/integrations/genie/api/api_facade.h"

namespace tavio::genie {

class AppointmentApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;
};

}  // namespace tavio::genie
