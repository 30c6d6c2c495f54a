#pragma once
// Turns the bytes of a GDT file into UTF-8 text: UTF-8 when the bytes are valid UTF-8; else
// the character set the record declares (field 9206: 2 = CP437, 3 = ISO 8859-1), or CP437 for
// a record of GDT version 2.x (9218 "02.xx") that declares none; else Windows-1252 (or the
// UTF flavour a byte-order mark names), else CP437, which accepts every byte.

#include <expected>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/error.h"

namespace tavio::gdt {

// Always succeeds; the error side lets the reader chain it with its own steps.
std::expected<std::string, GdtError> decode_gdt_bytes(std::string_view bytes);

}  // namespace tavio::gdt
