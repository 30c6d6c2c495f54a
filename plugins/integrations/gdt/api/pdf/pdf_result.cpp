/*
 * Builds the JSON answers of the PDF and logo commands; ordered_json keeps the keys in the order
 * in which they are assigned here.
 */
#include "plugins/integrations/gdt/api/pdf/pdf_result.h"

namespace tavio::gdt {
namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // Both branches are written as ordered_json because the conditional operator needs one common
  // type; nullptr becomes JSON null.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const PdfResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = result.success;
  out["filePath"] = or_null(result.filePath);
  out["error"] = or_null(result.error);
  return out;
}

nlohmann::ordered_json to_json(const LogoValidationResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["valid"] = result.valid;
  out["width"] = or_null(result.width);
  out["height"] = or_null(result.height);
  out["format"] = or_null(result.format);
  out["error"] = or_null(result.error);
  return out;
}

}  // namespace tavio::gdt
