#pragma once
// Plugin "dialog": native dialogs for pages, modal for the calling window.
//   message {message, title?, kind?: "info"|"warning"|"error", buttons?: "Ok"|"OkCancel"|"YesNo",
//            okLabel?, cancelLabel?} -> true when Ok/Yes was pressed
//   open {title?, filters?: [{name, extensions}], defaultPath?, multiple?, directory?}
//        -> null when cancelled, else the path (or the list of paths with multiple)
//   save {title?, filters?, defaultPath?} -> null or the path
// Its page script routes window.alert to the message dialog.

#include <memory>

#include "shell/plugin.h"

namespace tavio::shell {

std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace tavio::shell
