#pragma once
// The top folders the program keeps its data, settings, logs and caches in. Start-up closes
// those that already exist to other users: folders made by an earlier version under a looser
// umask would otherwise leave recordings, notes and logs readable to others.

#include <filesystem>
#include <vector>

#include "shell/path_resolver.h"

namespace tavio::app {

std::vector<std::filesystem::path> own_folders(const shell::PathResolver& paths);

// make_private_folder on each own folder that exists; nothing is created here.
void close_own_folders(const shell::PathResolver& paths);

}  // namespace tavio::app
