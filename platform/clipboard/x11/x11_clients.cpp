/*
 * Finds who is behind a window by asking the X server: client_of compares the window's id with
 * each client's id range, client_process asks for the process id. Both turn a failed query into 0.
 */
#include "platform/clipboard/x11/x11_clients.h"

#include <X11/extensions/XRes.h>

namespace tavio::platform::clipboard::x11 {

XID client_of(Display* d, Window window) {
  int count = 0;
  XResClient* clients = nullptr;
  XID out = 0;
  // Unlike the client-id query, this one answers a non-zero status on success.
  if (XResQueryClients(d, &count, &clients) != 0 && clients != nullptr) {
    for (int i = 0; i < count && out == 0; ++i) {
      // Clearing the bits a client may vary leaves its base: with mask 0x1fffff, window 0x400003
      // gives 0x400000.
      if ((window & ~clients[i].resource_mask) == clients[i].resource_base) {
        out = clients[i].resource_base;
      }
    }
    XFree(clients);
  }
  return out;
}

pid_t client_process(Display* d, Window window) {
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  pid_t out = 0;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && out <= 0; ++i) out = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(count, values);
  }
  return out > 0 ? out : 0;
}

}  // namespace tavio::platform::clipboard::x11
