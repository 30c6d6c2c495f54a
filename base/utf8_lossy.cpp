/*
 * Copies well-formed sequences byte for byte and writes three bytes (EF BF BD) for an ill-formed
 * part, so the result can outgrow the reserved size.
 */
#include "base/utf8_lossy.h"

#include "base/utf8.h"

namespace tavio {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Sequence seq = utf8::sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      utf8::append(out, utf8::kReplacement);
    }
    i += seq.length;
  }
  return out;
}

}  // namespace tavio
