#pragma once
// The facade for the address book; built from a client for one command call.

#include "plugins/integrations/genie/api/api_facade.h"

namespace tavio::genie {

class AddressBookApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;
};

}  // namespace tavio::genie
