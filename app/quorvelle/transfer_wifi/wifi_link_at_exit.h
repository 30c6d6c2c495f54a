#pragma once
// The program's orderly exit while it holds a Wi-Fi link to the recorder's hotspot: the link is
// torn down and the computer's previous network brought back before the process ends, so a
// clinic computer is never left on the recorder's hotspot by a close, a log-out or the end of
// the UI's input.

#include "shell/app_handle.h"

namespace tavio::app {

// Run from the exit hook on the main thread, which it holds until the work is done. A
// downloader in its slot gets the whole teardown (the recorder's hotspot switched off, the data
// connection closed, the hotspot left and deleted, the previous network up); a link whose
// downloader is out on a download, or whose set-up is under way, is finished from the link
// record. Each run of the Wi-Fi tool keeps to its time limit; whatever does not finish stays in
// the link record for the next start. Without a link it returns at once.
void end_wifi_link_at_exit(const shell::AppHandle& app);

}  // namespace tavio::app
