#pragma once
// The answers of the PDF and logo commands. Optional members are written as null, never left
// out.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavio::gdt {

struct PdfResult {
  bool success = false;
  std::optional<std::string> filePath;
  std::optional<std::string> error;

  static PdfResult failed(std::string why) { return {false, std::nullopt, std::move(why)}; }
};

struct LogoValidationResult {
  bool valid = false;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> format;
  std::optional<std::string> error;

  static LogoValidationResult invalid(std::string why) {
    return {false, std::nullopt, std::nullopt, std::nullopt, std::move(why)};
  }
};

// {"success", "filePath", "error"}
nlohmann::ordered_json to_json(const PdfResult& result);
// {"valid", "width", "height", "format", "error"}
nlohmann::ordered_json to_json(const LogoValidationResult& result);

}  // namespace tavio::gdt
