/*
 * Parses a payload and reads the result code, then the named output, from the root's children,
 * stopping at the first failure.
 */
#include "plugins/integrations/genie/models/output_payload.h"

#include "base/try.h"
#include "plugins/integrations/genie/api/xml_reader.h"

namespace tavio::genie {

std::expected<OutputPayload, std::string> read_output_payload(std::string_view payload,
                                                              std::string_view output_element) {
  auto doc = TAVIO_TRY(XmlDocument::parse(payload));
  RecordReader fields(doc.root());
  OutputPayload out;
  // A nonzero code is returned as data, not as a failure, so callers must check it.
  out.error = TAVIO_TRY(fields.i32("s44D_vL_Error"));
  out.output = TAVIO_TRY(fields.text(output_element));
  return out;
}

}  // namespace tavio::genie
