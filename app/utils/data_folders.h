#pragma once
// The product's folders under the user's XDG base folders.

#include <filesystem>
#include <optional>

namespace tavio::app {

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither can be found.
std::optional<std::filesystem::path> local_data_folder();

}  // namespace tavio::app
