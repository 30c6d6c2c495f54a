#pragma once
// Turns the bytes of a GDT file into UTF-8 text: the 8-bit character set the record declares
// (field 9206: 2 = CP437, 3 = ISO 8859-1 read as Windows-1252) when it holds 8-bit bytes; else
// UTF-8 when the bytes are valid UTF-8; else CP437 for a record of GDT version 2.x (9218
// "02.xx") that declares none; else Windows-1252 (or the UTF flavour a byte-order mark names),
// else CP437, which accepts every byte.

#include <expected>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/error.h"

namespace tavio::gdt {

// How the decoded characters stood in the file. Declared line lengths count bytes, so the
// reader measures each line in its file's own form.
enum class GdtTextForm { utf8, one_byte_per_character, utf16 };

struct DecodedGdt {
  std::string text;
  GdtTextForm form = GdtTextForm::utf8;
};

DecodedGdt decode_gdt_file(std::string_view bytes);

// The text of decode_gdt_file. Always succeeds; the error side lets the reader chain it with
// its own steps.
std::expected<std::string, GdtError> decode_gdt_bytes(std::string_view bytes);

}  // namespace tavio::gdt
