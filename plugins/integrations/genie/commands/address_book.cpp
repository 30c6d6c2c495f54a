// Search of the practice's address book.

#include "plugins/integrations/genie/api/address_book.h"

#include "base/log.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/frame.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using Json = nlohmann::ordered_json;
using JsonResult = std::expected<Json, GenieError>;

// Takes names by value, so the coroutine owns both strings and can move them into the API call.
awaitable<JsonResult> search_address_book(GenieClient client, NameSearch names) {
  AddressBookApi api(client);
  auto contacts =
      co_await api.search_address_book(std::move(names.last_name), std::move(names.first_name));
  if (!contacts) co_return std::unexpected(std::move(contacts).error());
  // Starting from an explicit array makes an empty result serialize as [], where a
  // default-constructed Json would give null.
  Json out = Json::array();
  for (const auto& contact : *contacts) out.push_back(to_json(contact));
  TAVIO_DEBUG(kIpcTarget, "Returning {} address book entries", out.size());
  co_return out;
}

}  // namespace

awaitable<void> search_address_book_command(shell::Call call, CommandContext) {
  // The operation gets its client and names as parameters; this command reads no argument itself
  // and leaves that to the frame it awaits.
  NameSearchOperation operation = search_address_book;
  co_await run_name_search_command(std::move(call), "search_address_book", std::move(operation));
}

}  // namespace tavio::genie
