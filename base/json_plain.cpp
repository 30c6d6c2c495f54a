#include "base/json_plain.h"

#include <span>
#include <string>
#include <string_view>

#include "base/hex_digit.h"
#include "base/utf8.h"

namespace tavio::json {
namespace {

// A key must stay apart from every other key of its object, so it cannot take the one U+FFFD
// a value gets for every bad sequence: each byte that is not UTF-8 becomes U+FFFD and the
// byte's two hex digits, and a U+FFFD that the key really holds becomes U+FFFD and "U". Keys
// without either (every key a payload uses) stay as they are.
std::string plain_key(std::string_view key) {
  std::string out;
  for (std::size_t pos = 0; pos < key.size();) {
    const auto seq = utf8::sequence_at(key, pos);
    if (seq.valid && seq.code_point != utf8::kReplacement) {
      out.append(key.substr(pos, seq.length));
    } else {
      for (std::size_t i = 0; i < seq.length; ++i) {
        utf8::append(out, utf8::kReplacement);
        if (seq.valid) {
          out.push_back('U');
          break;
        }
        const auto byte = static_cast<unsigned char>(key[pos + i]);
        out += lower_hex(std::span(&byte, 1));
      }
    }
    pos += seq.length;
  }
  return out;
}

nlohmann::ordered_json with_plain_keys(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) out[plain_key(key)] = with_plain_keys(member);
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(with_plain_keys(element));
    return out;
  }
  return value;
}

}  // namespace

nlohmann::json plain_json(const nlohmann::ordered_json& value) {
  return nlohmann::json::parse(with_plain_keys(value).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tavio::json
