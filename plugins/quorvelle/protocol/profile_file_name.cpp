#include "plugins/quorvelle/protocol/profile_file_name.h"

#include "base/utf8.h"

namespace tavio::quorvelle::protocol {

std::string sanitize_profile_file_name(std::string_view network_name) {
  std::string out;
  out.reserve(network_name.size());
  std::size_t pos = 0;
  while (pos < network_name.size()) {
    const auto seq = utf8::sequence_at(network_name, pos);
    const char32_t c = seq.code_point;
    const bool keep = seq.valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                    (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
    pos += seq.length;
  }
  return out;
}

}  // namespace tavio::quorvelle::protocol
