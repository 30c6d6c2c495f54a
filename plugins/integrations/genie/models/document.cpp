/*
 * Carries an upload from the UI's JSON to Genie's XML in three steps, each of which returns its
 * error as a value. from_json checks shape and types and stops at the first fault, into_document
 * copies the chosen variant into the builder's inputs and lets the builder fill in defaults, and
 * to_xml escapes and writes the result. Whether XML can carry a text is checked only in to_xml, so
 * a document that was built without error can still fail to serialize.
 */
#include "plugins/integrations/genie/models/document.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/try.h"
#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {
namespace {

// The check comes before the first append, so a refused value leaves `out` as it was. `name` is
// written without escaping, so it must already be a valid element name; the callers here pass
// literals.
std::expected<void, GenieError> append_text(std::string& out, std::string_view name,
                                            std::string_view value) {
  if (auto ok = check_xml_text(value, fmt::format("document field {}", name)); !ok) {
    return std::unexpected(ok.error());
  }
  // An empty value still yields its element, self-closed, so a reader finds docType, template,
  // signed, dateTime and text in each document.
  if (value.empty()) {
    out += fmt::format("<{}/>", name);
  } else {
    // Callers must pass raw text: a value that already holds an entity is escaped once more, and
    // its ampersand comes out doubled up as in the tests.
    out += fmt::format("<{0}>{1}</{0}>", name, escape_element_text(value));
  }
  return {};
}

void append_number(std::string& out, std::string_view name, std::int32_t value) {
  out += fmt::format("<{0}>{1}</{0}>", name, value);
}

// --- reading the UI's request --------------------------------------------------------------

using PlainJson = nlohmann::json;

// The unsigned test must come first, because nlohmann's is_number_integer is also true for
// unsigned values, and one above the int64 range would wrap when read as int64. 2147483648 enters
// the first branch, fails the bound and falls through to the error; 12.0 is stored as a float,
// matches neither branch and is refused too.
std::expected<std::int32_t, std::string> as_i32(const PlainJson& value, std::string_view key) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int32_t>(v);
  } else if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= kMin && v <= kMax) return static_cast<std::int32_t>(v);
  }
  return std::unexpected(fmt::format("\"{}\" must be a 32-bit integer", key));
}

// The pointer borrows from `object` and must not outlive it. A missing key gives nullptr, while a
// key holding null gives a pointer to a null value; signed_flag depends on that difference.
const PlainJson* find(const PlainJson& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Absent and null both mean no value.
std::expected<std::optional<std::int32_t>, std::string> optional_i32(const PlainJson& object,
                                                                     std::string_view key) {
  const PlainJson* v = find(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto n = as_i32(*v, key);
  if (!n) return std::unexpected(n.error());
  return *n;
}

// An empty string counts as a value, so "text":"" satisfies required_text, while null does not.
std::expected<std::optional<std::string>, std::string> optional_text(const PlainJson& object,
                                                                     std::string_view key) {
  const PlainJson* v = find(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return std::unexpected(fmt::format("\"{}\" must be a string", key));
  return v->get<std::string>();
}

// A required value: an optional one that must be there.
template <typename T>
std::expected<T, std::string> present_field(std::expected<std::optional<T>, std::string> value,
                                      std::string_view key) {
  // The outer layer carries a wrong type and passes through with its own message; the inner one is
  // empty for an absent key or null. That is why "text":7 is called a non-string but "text":null
  // is reported as missing.
  if (!value) return std::unexpected(std::move(value).error());
  if (!*value) return std::unexpected(fmt::format("missing \"{}\"", key));
  return std::move(**value);
}

std::expected<std::int32_t, std::string> required_i32(const PlainJson& object, std::string_view key) {
  return present_field(optional_i32(object, key), key);
}

std::expected<std::string, std::string> required_text(const PlainJson& object, std::string_view key) {
  return present_field(optional_text(object, key), key);
}

// Absent means false; null is refused like any other non-boolean.
std::expected<bool, std::string> signed_flag(const PlainJson& object) {
  const PlainJson* v = find(object, "signed");
  if (v == nullptr) return false;
  if (!v->is_boolean()) return std::unexpected("\"signed\" must be a boolean");
  return v->get<bool>();
}

// Order and duplicates are kept, and one bad element refuses the whole list. An empty array gives
// a present but empty vector, not nullopt.
std::expected<std::optional<std::vector<std::int32_t>>, std::string> cc_list(const PlainJson& object) {
  const PlainJson* v = find(object, "ccRecipients");
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_array()) return std::unexpected("\"ccRecipients\" must be an array");
  std::vector<std::int32_t> out;
  for (const auto& element : *v) {
    auto id = as_i32(element, "ccRecipients");
    if (!id) return std::unexpected(id.error());
    out.push_back(*id);
  }
  return out;
}

// The fields both variants share, read in declared order.
template <typename Request>
std::expected<Request, std::string> read_common(const PlainJson& object) {
  // With several faulty keys, the order of these reads decides which one the refusal names.
  Request out;
  out.patient_id = TAVIO_TRY(required_i32(object, "patientId"));
  out.practitioner_id = TAVIO_TRY(required_i32(object, "practitionerId"));
  out.text = TAVIO_TRY(required_text(object, "text"));
  out.is_signed = TAVIO_TRY(signed_flag(object));
  out.date_time = TAVIO_TRY(optional_text(object, "dateTime"));
  return out;
}

}  // namespace

// Zero padding keeps the text at 19 characters for four-digit years. Fractions of a second are
// dropped, and no zone offset is written.
std::string local_date_time_text(std::chrono::system_clock::time_point when) {
  const runtime::LocalTime t = runtime::to_local_time(when);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

std::expected<GenieDocument, DocumentBuilderError> build_genie_document(
    DocumentInputs inputs, const runtime::WallClock& clock) {
  // Only presence is tested: an ID of 0 or -1 and an empty text all pass.
  if (!inputs.patient_id) return std::unexpected(DocumentBuilderError{.field = "patient_id"});
  if (!inputs.practitioner_id) {
    return std::unexpected(DocumentBuilderError{.field = "practitioner_id"});
  }
  if (!inputs.text) return std::unexpected(DocumentBuilderError{.field = "text"});
  GenieDocument doc;
  doc.doc_type = inputs.doc_type == DocumentType::Letter ? "Letter" : "Consult";
  doc.signed_text = inputs.is_signed ? "true" : "false";
  // From here on, an absent template and an empty one look the same.
  doc.template_name = std::move(inputs.template_name).value_or("");
  // The clock is read only when no date-time was given. A given one is kept word for word, even if
  // empty.
  doc.date_time = inputs.date_time ? std::move(*inputs.date_time) : local_date_time_text(clock.now());
  doc.ptid = *inputs.patient_id;
  doc.provid = *inputs.practitioner_id;
  doc.recipid = inputs.recipient_id;
  doc.text = std::move(*inputs.text);
  // Leaves `cc` unset for an empty list, which keeps the rule stated on the field.
  if (!inputs.cc.empty()) doc.cc = std::move(inputs.cc);
  return doc;
}

std::expected<std::string, GenieError> GenieDocument::to_xml() const {
  std::string out = "<data>";
  // Written out rather than with the propagation macro to keep the field order visible.
  if (auto ok = append_text(out, "docType", doc_type); !ok) return std::unexpected(ok.error());
  if (auto ok = append_text(out, "template", template_name); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = append_text(out, "signed", signed_text); !ok) return std::unexpected(ok.error());
  append_number(out, "ptid", ptid);
  append_number(out, "provid", provid);
  // A missing recipient leaves its element out altogether, unlike an empty text.
  if (recipid) append_number(out, "recipid", *recipid);
  if (auto ok = append_text(out, "dateTime", date_time); !ok) return std::unexpected(ok.error());
  if (auto ok = append_text(out, "text", text); !ok) return std::unexpected(ok.error());
  // The struct's fields are public, so emptiness is tested again for documents that did not come
  // from the builder.
  if (cc && !cc->empty()) {
    out += "<cc>";
    for (auto id : *cc) append_number(out, "id", id);
    out += "</cc>";
  }
  out += "</data>";
  return out;
}

std::expected<UploadDocumentRequest, std::string> UploadDocumentRequest::from_json(
    const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("request must be an object");
  const PlainJson* tag = find(value, "documentType");
  if (tag == nullptr) return std::unexpected("missing \"documentType\"");
  if (!tag->is_string()) return std::unexpected("\"documentType\" must be a string");
  // get_ref throws on a type mismatch, so the string check above must stay ahead of it. The
  // reference points into `value`, which outlives this call.
  const auto& kind = tag->get_ref<const std::string&>();
  if (kind == "Consult") {
    // A consult reads the shared fields alone. Letter keys such as "template" are ignored here,
    // even with a value of the wrong type.
    return UploadDocumentRequest{TAVIO_TRY(read_common<UploadConsultRequest>(value))};
  }
  // The tag must match exactly, case included: "letter" is refused.
  if (kind != "Letter") {
    return std::unexpected("unknown \"documentType\": expected \"Letter\" or \"Consult\"");
  }
  auto letter = TAVIO_TRY(read_common<UploadLetterRequest>(value));
  letter.template_name = TAVIO_TRY(optional_text(value, "template"));
  letter.recipient_id = TAVIO_TRY(optional_i32(value, "recipientId"));
  letter.cc_recipients = TAVIO_TRY(cc_list(value));
  return UploadDocumentRequest{std::move(letter)};
}

// Copies out of `body` rather than moving, so the request stays whole and can be converted again.
// Without a date-time, each conversion takes a new clock reading.
std::expected<GenieDocument, GenieError> UploadDocumentRequest::into_document(
    const runtime::WallClock& clock) const {
  DocumentInputs inputs;
  if (const auto* letter = std::get_if<UploadLetterRequest>(&body)) {
    inputs.doc_type = DocumentType::Letter;
    inputs.template_name = letter->template_name;
    inputs.is_signed = letter->is_signed;
    inputs.patient_id = letter->patient_id;
    inputs.practitioner_id = letter->practitioner_id;
    inputs.recipient_id = letter->recipient_id;
    inputs.date_time = letter->date_time;
    inputs.text = letter->text;
    // An absent list and an empty one merge here; neither produces a cc element.
    inputs.cc = letter->cc_recipients.value_or(std::vector<std::int32_t>{});
  } else {
    const auto& consult = std::get<UploadConsultRequest>(body);
    inputs.doc_type = DocumentType::Consult;
    inputs.is_signed = consult.is_signed;
    inputs.patient_id = consult.patient_id;
    inputs.practitioner_id = consult.practitioner_id;
    inputs.date_time = consult.date_time;
    inputs.text = consult.text;
  }
  auto doc = build_genie_document(std::move(inputs), clock);
  if (!doc) return std::unexpected(GenieError::document_build(doc.error().message()));
  return std::move(*doc);
}

}  // namespace tavio::genie
