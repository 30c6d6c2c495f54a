#pragma once
// A letter or consult note on its way into Genie: the UI's upload request, the document
// builder with its defaults, and the document's one-line XML.

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugins/integrations/genie/api/error.h"
#include "runtime/wall_clock.h"

namespace tavio::genie {

enum class DocumentType { Letter, Consult };

struct GenieDocument {
  std::string doc_type;
  std::string template_name;  // empty when there is none
  std::string signed_text;    // "true" or "false"
  std::int32_t ptid = 0;
  std::int32_t provid = 0;
  std::optional<std::int32_t> recipid;
  std::string date_time;
  std::string text;
  std::optional<std::vector<std::int32_t>> cc;  // when present, never empty

  // One line, no declaration; XmlSerialize when a text cannot be carried by XML.
  std::expected<std::string, GenieError> to_xml() const;
  bool operator==(const GenieDocument&) const = default;
};

struct DocumentBuilderError {
  enum class Kind { MissingField };
  Kind kind = Kind::MissingField;
  std::string field;  // "patient_id", "practitioner_id" or "text"

  std::string message() const { return "Missing required field: " + field; }
};

// "%Y-%m-%dT%H:%M:%S" in the computer's local time zone.
std::string local_date_time_text(std::chrono::system_clock::time_point when);

struct DocumentInputs {
  DocumentType doc_type = DocumentType::Letter;
  std::optional<std::string> template_name;
  bool is_signed = false;
  std::optional<std::int32_t> patient_id;
  std::optional<std::int32_t> practitioner_id;
  std::optional<std::int32_t> recipient_id;
  std::optional<std::string> date_time;
  std::optional<std::string> text;
  std::vector<std::int32_t> cc;
};

// A document without a date-time gets `clock`'s reading: by default the wall clock of the run
// time the caller runs on.
std::expected<GenieDocument, DocumentBuilderError> build_genie_document(
    DocumentInputs inputs, const runtime::WallClock& clock = runtime::wall_clock());

struct UploadLetterRequest {
  std::int32_t patient_id = 0;
  std::int32_t practitioner_id = 0;
  std::string text;
  std::optional<std::string> template_name;
  bool is_signed = false;
  std::optional<std::int32_t> recipient_id;
  std::optional<std::string> date_time;
  std::optional<std::vector<std::int32_t>> cc_recipients;
};

struct UploadConsultRequest {
  std::int32_t patient_id = 0;
  std::int32_t practitioner_id = 0;
  std::string text;
  bool is_signed = false;
  std::optional<std::string> date_time;
};

struct UploadDocumentRequest {
  std::variant<UploadLetterRequest, UploadConsultRequest> body;

  // Reads the UI's JSON object, tagged by "documentType"; the error text is the refusal's
  // reason (keys and kinds, never values).
  static std::expected<UploadDocumentRequest, std::string> from_json(const nlohmann::json& value);

  // DocumentBuild wrapping the builder's error.
  std::expected<GenieDocument, GenieError> into_document(
      const runtime::WallClock& clock = runtime::wall_clock()) const;
};

}  // namespace tavio::genie
