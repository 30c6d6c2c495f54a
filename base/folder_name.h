#pragma once
// Whether a name taken from outside (a session id, say) can serve as exactly one folder name on
// every system the data folder may be shared with: not empty, not "." or "..", and free of the
// separators "/", "\" and ":" and of NUL.

#include <string_view>

namespace tavio {

bool is_single_folder_name(std::string_view name);

}  // namespace tavio
