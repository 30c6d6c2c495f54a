#include "plugins/integrations/genie/api/address_book.h"

#include "base/log.h"
#include "plugins/integrations/genie/api/operation_reply.h"
#include "plugins/integrations/genie/api/session.h"
#include "plugins/integrations/genie/models/output_payload.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using ContactsResult = std::expected<std::vector<AddressBook>, GenieError>;

constexpr std::string_view kTarget = "genie::address_book";
constexpr ReplyCheck kSearchReply{GenieOperation::SearchAddressBook, kTarget, "SearchAddressBook",
                                  kTextOutput};

awaitable<ContactsResult> search_attempt(AddressBookApi api, std::string last_name,
                                         std::string first_name) {
  auto output = co_await api.call_for_output(kSearchReply, [&](const std::string& id) {
    return search_address_book_request(api.soap().xmlns, api.sender(), api.password(), id,
                                       last_name, first_name);
  });
  if (!output) co_return std::unexpected(std::move(output).error());
  auto contacts = read_address_book_document(*output);
  if (!contacts) co_return std::unexpected(GenieError::xml_deserialize(contacts.error()));
  TAVIO_DEBUG(kTarget, "Found {} contacts", contacts->size());
  co_return std::move(*contacts);
}

}  // namespace

awaitable<ContactsResult> AddressBookApi::search_address_book(std::string last_name,
                                                              std::string first_name) const {
  TAVIO_DEBUG(kTarget, "Searching address book");
  TAVIO_TRACE(kTarget, "Search params: last_name='{}', first_name='{}'", last_name, first_name);
  std::function<awaitable<ContactsResult>()> attempt = [api = *this, last_name, first_name]() {
    return search_attempt(api, last_name, first_name);
  };
  co_return co_await with_session_renewal<std::vector<AddressBook>>(soap(), std::move(attempt));
}

}  // namespace tavio::genie
