#pragma once
// The facade for letter templates and the filing of documents; built from a client for one command
// call.

#include "plugins/integrations/genie/api/api_facade.h"

namespace tavio::genie {

class DocumentApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;
};

}  // namespace tavio::genie
