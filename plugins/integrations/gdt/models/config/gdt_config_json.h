#pragma once
// JSON forms of GdtConfig and PreviewPdfSettings. Reading: keys exactly as written, unknown
// keys skipped, no conversion between JSON types, null only where a key allows it, missing
// keys take their defaults. Failure texts follow the record-reading wording
// (base/record_reader.h): "invalid type: null, expected a boolean", "missing field `x`",
// "unknown variant `utf-8`, expected `windows1252` or `utf8`".

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/models/config/gdt_config.h"

namespace tavio::gdt {

// An IPC argument ("config" of the configuration commands).
std::expected<GdtConfig, std::string> gdt_config_from_json(const nlohmann::json& value);
// The configuration document's text; every failure ends with " at line L column C". A key
// given twice in one object is an error here ("duplicate field `enabled`").
std::expected<GdtConfig, std::string> parse_gdt_config(std::string_view text);

// Keys in declaration order; inputFilename and outputFilename left out when absent.
nlohmann::ordered_json to_json(const GdtConfig& config);
// Without any white space: the reply of get_gdt_config.
std::string serialize(const GdtConfig& config);
// Two spaces per level, no line break after the closing brace: the document on disk.
std::string to_pretty_json(const GdtConfig& config);

// The argument "settings" of generate_pdf_preview.
std::expected<PreviewPdfSettings, std::string> preview_pdf_settings_from_json(
    const nlohmann::json& value);

}  // namespace tavio::gdt
