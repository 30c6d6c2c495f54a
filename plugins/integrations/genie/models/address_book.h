#pragma once
// Contacts of the practice's address book: request, output document, record and UI form.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

struct AddressBook {
  std::int32_t id = 0;
  std::optional<std::string> prefix;
  std::string last_name;   // element `surname`
  std::string first_name;  // element `firstname`
  std::optional<std::string> clinic;
  std::optional<std::string> street1;
  std::optional<std::string> street2;
  std::optional<std::string> suburb;
  std::optional<std::string> state;
  std::optional<std::string> postcode;  // element `code`
  std::optional<std::string> specialty;
  bool operator==(const AddressBook&) const = default;
};

RequestRecord search_address_book_request(std::string_view xmlns, std::string_view sender,
                                          std::string_view password, std::string_view connection_id,
                                          std::string_view last_name, std::string_view first_name);

// The `dr` children of the output document's root; the error text is the reader's.
std::expected<std::vector<AddressBook>, std::string> read_address_book_document(
    std::string_view xml);

// The eleven keys in declared order; an absent optional text is null.
nlohmann::ordered_json to_json(const AddressBook& contact);

}  // namespace tavio::genie
