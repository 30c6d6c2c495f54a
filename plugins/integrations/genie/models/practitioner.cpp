#include "plugins/integrations/genie/models/practitioner.h"

#include <nlohmann/json.hpp>

#include "plugins/integrations/genie/api/xml_reader.h"

namespace tavio::genie {

nlohmann::ordered_json to_json(const Practitioner& practitioner) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = practitioner.id;
  out["firstName"] = practitioner.first_name;
  out["lastName"] = practitioner.last_name;
  return out;
}

std::expected<std::vector<Practitioner>, std::string> read_practitioner_document(
    std::string_view xml) {
  auto doc = XmlDocument::parse(xml);
  if (!doc) return std::unexpected(doc.error());
  std::vector<Practitioner> out;
  for (auto element : child_elements(doc->root())) {
    RecordReader fields(element);
    auto id = fields.i32("id");
    if (!id) return std::unexpected(id.error());
    auto first = fields.text("firstname");
    if (!first) return std::unexpected(first.error());
    auto last = fields.text("surname");
    if (!last) return std::unexpected(last.error());
    out.push_back({*id, std::move(*first), std::move(*last)});
  }
  return out;
}

}  // namespace tavio::genie
