/*
 * Looks for the "@" before the first delimiter, and searches past it only when the text there does
 * not read as host and port.
 */
#include "base/url_userinfo.h"

namespace tavio {

std::size_t userinfo_length(std::string_view rest) {
  const auto authority_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, authority_end);
  // The last "@" counts: "us@er:pw@host/" gives 9.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) return at + 1;
  if (authority_end == std::string_view::npos) return 0;
  // "[v6]:port" keeps its colons inside the brackets.
  auto colon = authority.starts_with('[') ? authority.find(':', authority.find(']'))
                                          : authority.find(':');
  if (colon == std::string_view::npos) return 0;
  auto after = authority.substr(colon + 1);
  bool port = !after.empty() && after.find_first_not_of("0123456789") == std::string_view::npos;
  if (port) return 0;
  // For "user:pa/ss@host/p" the text after the colon is "pa", not a port, so the "@" behind the
  // slash is taken and the result is 11.
  auto at = rest.find('@', authority_end);
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace tavio
