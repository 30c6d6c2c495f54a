/*
 * Judges a folder name by its text alone, without asking the file system.
 */
#include "base/folder_name.h"

namespace tavio {

bool is_single_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace tavio
