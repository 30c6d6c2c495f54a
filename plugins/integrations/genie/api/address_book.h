#pragma once
// The facade for the address book; built from a client for one command call, which it must
// outlive.

#include <vector>

#include "plugins/integrations/genie/api/api_facade.h"
#include "plugins/integrations/genie/models/address_book.h"

namespace tavio::genie {

class AddressBookApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;

  // Renews an expired session once and retries; a final failure is reported. The names go
  // out unchanged.
  boost::asio::awaitable<std::expected<std::vector<AddressBook>, GenieError>> search_address_book(
      std::string last_name, std::string first_name) const;
};

}  // namespace tavio::genie
