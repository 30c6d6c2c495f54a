#pragma once
// The request and reply of filing a document: a fixed envelope into which the values go
// escaped, and a reply that carries only the result code.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavio::genie {

// "&" then "<" then ">" replaced by their entities; nothing else changes.
std::string escape_place_value(std::string_view text);

struct PlaceDocumentValues {
  std::string_view xmlns;
  std::string_view sender;
  std::string_view password;
  std::string_view connection_id;
  std::string_view document_xml;
};

// The eleven-line envelope, values escaped.
std::string place_document_envelope(const PlaceDocumentValues& values);

struct PlaceDocumentResponse {
  std::int32_t error = 0;
};

// `s44D_vL_Error` required once; everything else ignored.
std::expected<PlaceDocumentResponse, std::string> read_place_document_response(
    std::string_view payload);

}  // namespace tavio::genie
