#pragma once
// Control characters in logged text (a newline, an escape) would forge log lines or drive the
// terminal that shows them; the logging facade writes them as escapes ("\n", "\x1b",
// "\u{009b}") in every record's message, target and fields before any sink sees them.

#include <string>

namespace tavio::log {

std::string escape_control_characters(std::string text);

}  // namespace tavio::log
