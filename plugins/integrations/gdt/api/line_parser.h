#pragma once
// Parses candidate lines into a GdtRecord: length, field id and content of each line. A wrong
// declared length is only warned about; a malformed line fails the whole record.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/gdt/api/gdt_record.h"
#include "plugins/integrations/gdt/encoding/decode.h"
#include "plugins/integrations/gdt/error.h"

namespace tavio::gdt {

// Line numbers in errors count the given elements from 1. `form` is how the text stood in its
// file: a declared length counts the line's bytes there.
std::expected<GdtRecord, GdtError> parse_gdt_lines(const std::vector<std::string>& lines,
                                                   GdtTextForm form = GdtTextForm::utf8);

// Split and parse decoded text; an empty or blank text gives an empty record.
std::expected<GdtRecord, GdtError> parse_gdt_text(std::string_view text,
                                                  GdtTextForm form = GdtTextForm::utf8);

}  // namespace tavio::gdt
