#pragma once
// The program's own folders and files are the user's alone (folders 0700, files 0600),
// whatever umask the session runs under: they hold recordings, notes and patients. Start-up
// makes that the process's umask, so every file the program or a program it starts for its own
// work (the encoder that writes recordings, SQLite, the rotated logs) creates is covered at
// once; programs started for the user (a browser, a file's viewer) get the session's mask. Files
// put into a folder the user chose for another program to read (a practice system's exchange
// folder, possibly under another account) take the session's own mode instead.

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace tavio {

// Sets the process's umask to 077 and remembers the one the session gave. Later calls keep
// the first remembered mask.
void keep_own_files_private();

// The mask the session gave (the current one before keep_own_files_private()): programs
// started for the user, who saves files in them, get it rather than the program's own.
mode_t session_umask();

// What the session's mask allows a new file (0666) or folder (0777) in a shared folder.
mode_t session_file_mode();
mode_t session_folder_mode();

// Whether group or others hold any permission on the folder (a sticky temporary folder such as
// /tmp excepted): then it is one the user shares with other programs, and what the program
// puts there is made with the session's modes.
bool is_shared_folder(const std::filesystem::path& folder);

// The mode a new file in `folder` gets: session_file_mode() in a shared folder, else 0600.
mode_t new_file_mode(const std::filesystem::path& folder);

// Creates the folder and its missing parents 0700, and closes an existing folder of the
// running user to others. A link, or a folder of another user, is left as it is.
std::error_code make_private_folder(const std::filesystem::path& folder);

}  // namespace tavio
