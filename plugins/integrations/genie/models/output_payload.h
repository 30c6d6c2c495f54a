#pragma once
// The reply payload most operations share: a 4D result code and one output parameter.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavio::genie {

inline constexpr std::string_view kBlobOutput = "s44D_vX_Output";
inline constexpr std::string_view kTextOutput = "s44D_vT_Output";

struct OutputPayload {
  std::int32_t error = 0;
  std::string output;  // the output parameter's text (base64 or an XML document)
};

// Both children required, once each; other children ignored. The error text is the reader's.
std::expected<OutputPayload, std::string> read_output_payload(std::string_view payload,
                                                              std::string_view output_element);

}  // namespace tavio::genie
