/*
 * Builds the address book search request, reads the XML answer into contacts and writes each
 * contact as JSON for the UI. Names change at both steps: the element `surname` fills `last_name`,
 * which goes out as `lastName`. A contact that cannot be read fails the whole document, so callers
 * get either the full list or an error.
 */
#include "plugins/integrations/genie/models/address_book.h"

#include <nlohmann/json.hpp>

#include "base/try.h"
#include "plugins/integrations/genie/api/xml_reader.h"
#include "plugins/integrations/genie/models/json_form.h"
#include "plugins/integrations/genie/models/session_request.h"

namespace tavio::genie {
namespace {

// Each TAVIO_TRY leaves the function with the reader's error as soon as a field fails, so a
// half-filled contact is never returned.
std::expected<AddressBook, std::string> read_contact(pugi::xml_node element) {
  RecordReader fields(element);
  AddressBook out;
  // Required fields first, in this order, so a failure names the first one missing.
  out.id = TAVIO_TRY(fields.i32("id"));
  out.last_name = TAVIO_TRY(fields.text("surname"));
  out.first_name = TAVIO_TRY(fields.text("firstname"));
  // Optional text keeps absent apart from empty: a missing element gives no value, while
  // `<clinic/>` gives an empty string.
  out.prefix = TAVIO_TRY(fields.optional_text("prefix"));
  out.clinic = TAVIO_TRY(fields.optional_text("clinic"));
  out.street1 = TAVIO_TRY(fields.optional_text("street1"));
  out.street2 = TAVIO_TRY(fields.optional_text("street2"));
  out.suburb = TAVIO_TRY(fields.optional_text("suburb"));
  out.state = TAVIO_TRY(fields.optional_text("state"));
  out.postcode = TAVIO_TRY(fields.optional_text("code"));
  out.specialty = TAVIO_TRY(fields.optional_text("specialty"));
  return out;
}

}  // namespace

RequestRecord search_address_book_request(std::string_view xmlns, std::string_view sender,
                                          std::string_view password, std::string_view connection_id,
                                          std::string_view last_name, std::string_view first_name) {
  // The search sends the credentials along with the connection ID; the two names follow as its own
  // parameters.
  return session_request("WS_PR_SearchAddressBook", xmlns, sender, password, connection_id,
                         {{"s44D_vT_AddresseeSurname", std::string(last_name)},
                          {"s44D_vT_First", std::string(first_name)}});
}

std::expected<std::vector<AddressBook>, std::string> read_address_book_document(
    std::string_view xml) {
  return read_root_records(xml, "dr", read_contact);
}

nlohmann::ordered_json to_json(const AddressBook& contact) {
  // An ordered_json keeps the order of insertion, so the sequence of these assignments is the key
  // order the UI receives. A plain nlohmann::json object would sort the keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = contact.id;
  out["prefix"] = or_null(contact.prefix);
  out["lastName"] = contact.last_name;
  out["firstName"] = contact.first_name;
  out["clinic"] = or_null(contact.clinic);
  out["street1"] = or_null(contact.street1);
  out["street2"] = or_null(contact.street2);
  out["suburb"] = or_null(contact.suburb);
  out["state"] = or_null(contact.state);
  out["postcode"] = or_null(contact.postcode);
  out["specialty"] = or_null(contact.specialty);
  return out;
}

}  // namespace tavio::genie
