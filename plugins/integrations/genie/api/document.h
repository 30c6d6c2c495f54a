#pragma once
// The facade for letter templates and the filing of documents; built from a client for one
// command call, which it must outlive.

#include <vector>

#include "plugins/integrations/genie/api/api_facade.h"
#include "plugins/integrations/genie/models/document.h"

namespace tavio::genie {

class DocumentApi : public ApiFacade {
 public:
  using ApiFacade::ApiFacade;

  // Renews an expired session once and retries; a final failure is reported.
  boost::asio::awaitable<std::expected<std::vector<std::string>, GenieError>> get_templates() const;

  // Writes the document once and places it.
  boost::asio::awaitable<std::expected<void, GenieError>> upload_document(
      GenieDocument document) const;
  // Files the document XML; renews an expired session once and sends the same text again.
  boost::asio::awaitable<std::expected<void, GenieError>> place_document(
      std::string document_xml) const;
};

}  // namespace tavio::genie
