#pragma once
// Turning the bytes of a reply body into UTF-8 text by the character set its Content-Type
// names, the way web clients do: never fails, undecodable bytes become U+FFFD.

#include <string>
#include <string_view>

namespace tavio {

// The charset parameter of a Content-Type header value, lower-cased; empty when absent.
std::string charset_of(std::string_view content_type);

// By a lower-cased charset label: Latin-1 and ASCII labels as windows-1252, "utf-16le" and
// "utf-16be" (and "utf-16", as little-endian), anything else or nothing as UTF-8.
std::string decode_charset(std::string_view bytes, std::string_view charset);

// Like decode_charset(bytes, charset_of(content_type)), except that a leading byte-order mark
// of UTF-8 or UTF-16 decides first (and is dropped).
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace tavio
