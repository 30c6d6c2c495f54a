#pragma once
// Text helpers of the Genie exchange: turning reply bytes into UTF-8 text, UTF-8 checks and
// the white-space trims the exchange and the XML reader use.

#include <optional>
#include <string>
#include <string_view>

namespace tavio::genie {

// Malformed sequences become U+FFFD, one per maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);

// The reason `bytes` are not UTF-8 (positions only, never content), or nothing when they are.
std::optional<std::string> utf8_error(std::string_view bytes);

// The charset parameter of a Content-Type header value, lower-cased; empty when absent.
std::string charset_of(std::string_view content_type);

// Decodes a reply body by the charset its Content-Type names (base/body_text.h: Latin-1 and
// ASCII labels as windows-1252, as web clients do; UTF-16 labels as UTF-16; every other or
// missing charset as UTF-8).
std::string decode_body(std::string_view bytes, std::string_view content_type);

// Removes Unicode white space (the White_Space property) at the start / at both ends.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode(std::string_view text);

// Removes XML white space (space, tab, carriage return, line feed) at both ends.
std::string_view trim_xml_space(std::string_view text);

}  // namespace tavio::genie
