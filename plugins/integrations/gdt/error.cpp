/*
 * Turns a GdtError into its three outward forms: text for the user, a debug form for logs and a
 * fixed code. The two text forms visit the variant with one lambda per alternative, while the code
 * comes from a table indexed by the alternative's position. serialize combines the display text
 * and the code, so a change to either also changes the JSON.
 */
#include "plugins/integrations/gdt/error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <type_traits>

#include "plugins/integrations/gdt/debug_text.h"

namespace tavio::gdt {
namespace {

// Merges several lambdas into one callable whose overloads std::visit chooses from by the type
// held. An alternative without a matching lambda fails to compile, so a new error variant cannot
// be forgotten in either visitor.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces, whose types cannot be
// written out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// NotConfigured, WatcherError and Internal show their text with no prefix, so whoever creates them
// must supply a complete message. For a FileError only the message is shown; its kind and system
// code appear in write_debug alone.
std::string GdtError::display() const {
  return std::visit(
      Overloaded{
          [](const FileError& e) { return fmt::format("File error: {}", e.io.message); },
          [](const InvalidLineFormat& e) {
            return fmt::format("Invalid GDT line format at line {}: {}", e.line, e.message);
          },
          [](const LengthMismatch& e) {
            return fmt::format("Length mismatch at line {}: declared {}, actual {}", e.line,
                               e.declared, e.actual);
          },
          [](const MissingRequiredField& e) {
            return fmt::format("Missing required field: {} ({})", e.field_id, e.field_name);
          },
          [](const EncodingError& e) { return fmt::format("Encoding error: {}", e.text); },
          [](const InvalidRecordType& e) {
            return fmt::format("Invalid or unsupported record type: {}", e.text);
          },
          [](const ParseError& e) {
            return fmt::format("Failed to parse field {}: {}", e.field_id, e.message);
          },
          [](const NotEnabled&) {
            // Built as a std::string because std::visit needs the same return type from every
            // lambda; a bare literal would not compile beside the others.
            return std::string("GDT integration is not enabled. Please configure it in Settings.");
          },
          [](const NotConfigured& e) { return e.text; },
          [](const PdfError& e) { return fmt::format("PDF error: {}", e.text); },
          [](const WatcherError& e) { return e.text; },
          [](const Internal& e) { return e.text; },
      },
      v_);
}

// Texts pass through debug_quote, so quotes and backslashes inside them cannot be mistaken for the
// end of a value, while numbers are written plain. Doubled braces in the format strings print as
// single ones.
std::string GdtError::write_debug() const {
  return std::visit(
      Overloaded{
          [](const FileError& e) { return fmt::format("FileError({})", e.io.debug()); },
          [](const InvalidLineFormat& e) {
            return fmt::format("InvalidLineFormat {{ line: {}, message: {} }}", e.line,
                               debug_quote(e.message));
          },
          [](const LengthMismatch& e) {
            return fmt::format("LengthMismatch {{ line: {}, declared: {}, actual: {} }}", e.line,
                               e.declared, e.actual);
          },
          [](const MissingRequiredField& e) {
            return fmt::format("MissingRequiredField {{ field_id: {}, field_name: {} }}",
                               debug_quote(e.field_id), debug_quote(e.field_name));
          },
          [](const EncodingError& e) { return fmt::format("EncodingError({})", debug_quote(e.text)); },
          [](const InvalidRecordType& e) {
            return fmt::format("InvalidRecordType({})", debug_quote(e.text));
          },
          [](const ParseError& e) {
            return fmt::format("ParseError {{ field_id: {}, message: {} }}", debug_quote(e.field_id),
                               debug_quote(e.message));
          },
          [](const NotEnabled&) { return std::string("NotEnabled"); },
          [](const NotConfigured& e) { return fmt::format("NotConfigured({})", debug_quote(e.text)); },
          [](const PdfError& e) { return fmt::format("PdfError({})", debug_quote(e.text)); },
          [](const WatcherError& e) { return fmt::format("WatcherError({})", debug_quote(e.text)); },
          [](const Internal& e) { return fmt::format("Internal({})", debug_quote(e.text)); },
      },
      v_);
}

std::string GdtError::error_code() const {
  // The order must match the alternatives of Variant in the header. ParseError, for example, is
  // the seventh alternative, so index 6 picks INTEGRATION_GDT_PARSE_ERROR.
  static constexpr const char* kCodes[] = {
      "INTEGRATION_GDT_FILE_ERROR",        "INTEGRATION_GDT_INVALID_LINE_FORMAT",
      "INTEGRATION_GDT_LENGTH_MISMATCH",   "INTEGRATION_GDT_MISSING_REQUIRED_FIELD",
      "INTEGRATION_GDT_ENCODING_ERROR",    "INTEGRATION_GDT_INVALID_RECORD_TYPE",
      "INTEGRATION_GDT_PARSE_ERROR",       "INTEGRATION_GDT_NOT_ENABLED",
      "INTEGRATION_GDT_NOT_CONFIGURED",    "INTEGRATION_GDT_PDF_ERROR",
      "INTEGRATION_GDT_WATCHER_ERROR",     "INTEGRATION_GDT_INTERNAL",
  };
  // Catches a variant added without a code, but compares only the counts; reordering the
  // alternatives means reordering this table by hand.
  static_assert(std::size(kCodes) == std::variant_size_v<Variant>);
  return kCodes[v_.index()];
}

nlohmann::ordered_json GdtError::serialize() const {
  // The ordered JSON type keeps insertion order, so "message" comes before "error_code" in the
  // output.
  return nlohmann::ordered_json{{"message", display()}, {"error_code", error_code()}};
}

}  // namespace tavio::gdt
