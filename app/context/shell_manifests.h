#pragma once
// The manifests of the shell's own command groups (called as "plugin:GROUP|command") and of
// the facilities registered as plugins: what each offers and what its default set covers.
// Command names are those the shell layer answers to; groups list the operations it may
// answer later too, so a window's grants do not change when the shell learns one.

#include <string_view>
#include <vector>

#include "app/context/manifest.h"

namespace tavio::app::context {

// Adds the umbrella "core" manifest, the nine core areas ("app", "event", "image", "menu",
// "path", "resources", "tray", "webview", "window") and "crash-report", "deep-link",
// "dialog", "fs", "global-shortcut", "log", "process", "shell".
void add_shell_manifests(ManifestTable& table);

}  // namespace tavio::app::context
