/*
 * Cuts a path down to its last component and returns a fixed placeholder, adding the extension
 * only once its length and characters have passed a check.
 */
#include "base/redacted_file_name.h"

namespace tavio {

std::string redacted_file_name(std::string_view path) {
  std::string out = "<redacted>";
  auto slash = path.find_last_of("/\\");
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A dot at position 0 belongs to a name such as ".bashrc", where the text after it is the name
  // itself.
  if (dot == std::string_view::npos || dot == 0) return out;
  auto extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > kMaxLoggedExtension) return out;
  for (char c : extension) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return out;
  }
  out += '.';
  out += extension;
  return out;
}

}  // namespace tavio
