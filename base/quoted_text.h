#pragma once
// A text in double quotes with double quotes, backslashes and control characters escaped by a
// backslash, as diagnostic forms of errors write their texts: Http("bad \"gateway\"").

#include <string>
#include <string_view>

namespace tavio {

std::string quoted_text(std::string_view text);

}  // namespace tavio
