#pragma once
// The page-side script of the GTK backend, injected at document start into the top frame of
// every document of the application's own origin (and nowhere else).
//
// What pages get (all functions return Promises):
//
//   window.__TAVIO__.invoke(cmd, args)
//       Calls a command: "get_cpu_architecture" for the application's own commands,
//       "plugin:NAME|command" for a plugin's. `args` is a plain object (sent as JSON; omitted
//       means {}) or an ArrayBuffer / typed array (sent as bytes). Resolves with the answer
//       (a Uint8Array when the answer is bytes), rejects with the refusal or error value,
//       e.g. "Command plugin:rpa|click not allowed by ACL".
//   window.__TAVIO__.listen(event, handler)
//       Resolves with a function that stops listening. `handler` receives
//       {event, id, payload} for every emit of `event` to this window, in emit order.
//   window.__TAVIO__.unlisten(event, id)
//       Stops the listener whose id a handler saw.
//   window.__TAVIO__.emit(event, payload)
//   window.__TAVIO__.emitTo(label, event, payload)
//       Emit to every window and native listener, or to the window labelled `label`.
//
// The wire form under these calls is the shell's IPC contract (shell/ipc_message.h). The
// script posts to a message handler whose name is random per process: WebKit offers a
// registered handler to every frame, and a frame of another origin (an embedded video, a
// form) must not be able to reach the bridge, so only this script knows the name. The script
// is not added to frames or to documents of other origins, and the core still checks the
// calling document's origin.

#include <string>
#include <string_view>

namespace tavio::shell::gtk {

// `handler_name` must be a plain identifier ([A-Za-z0-9_]).
std::string page_script_source(std::string_view handler_name);

}  // namespace tavio::shell::gtk
