// Search of the practice's address book.

#include "plugins/integrations/genie/api/address_book.h"

#include "base/log.h"
#include "plugins/integrations/common/call_args.h"
#include "plugins/integrations/genie/commands/commands.h"
#include "plugins/integrations/genie/commands/frame.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using Json = nlohmann::ordered_json;
using JsonResult = std::expected<Json, GenieError>;

awaitable<JsonResult> search(GenieClient client, std::string last_name, std::string first_name) {
  AddressBookApi api(client);
  auto contacts = co_await api.search_address_book(std::move(last_name), std::move(first_name));
  if (!contacts) co_return std::unexpected(std::move(contacts).error());
  Json out = Json::array();
  for (const auto& contact : *contacts) out.push_back(to_json(contact));
  TAVIO_DEBUG(kIpcTarget, "Returning {} address book entries", out.size());
  co_return out;
}

}  // namespace

awaitable<void> search_address_book_command(shell::Call call, CommandContext) {
  integrations::CallArgs args(call);
  auto last_name = args.text("last_name");
  if (!last_name) {
    call.reject(last_name.error());
    co_return;
  }
  auto first_name = args.text("first_name");
  if (!first_name) {
    call.reject(first_name.error());
    co_return;
  }
  // The names searched for are kept to the trace level, like every other search term.
  TAVIO_DEBUG(kIpcTarget, "search_address_book called");
  TAVIO_TRACE(kIpcTarget, "search_address_book called: last_name='{}', first_name='{}'", *last_name,
              *first_name);
  GenieCommandOperation operation = [last_name = std::move(*last_name),
                                     first_name = std::move(*first_name)](GenieClient client) {
    return search(std::move(client), last_name, first_name);
  };
  co_await run_genie_command(std::move(call), "search_address_book", std::move(operation));
}

}  // namespace tavio::genie
