#pragma once
// The facade for patient search and the patients of a day; built from a client for one command
// call.

#include "plugins/integrations/genie/api/api_facade.h"

namespace tavio::genie {

class PatientApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;
};

}  // namespace tavio::genie
