#pragma once
// A GTK 3 window holding one WebKitGTK web view, created from a window definition, and the
// NativeWindow handle the core drives it through.

#include <memory>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/window_state.h"

namespace tavio::shell::gtk {

struct WebViewSetup {
  WebKitWebContext* context = nullptr;
  std::string handler_name;
  std::vector<std::string> init_scripts;
};

// Builds the window and its view (realized, loading the definition's page, shown when the
// definition says so). Window events go to the host in `state`.
std::shared_ptr<WindowState> build_window(const WindowConfig& config,
                                          std::shared_ptr<HostSlot> host,
                                          const WebViewSetup& setup);

std::unique_ptr<NativeWindow> make_native_window(std::shared_ptr<WindowState> state);

// The web view behind a window of this backend (null for other windows or once destroyed).
WebKitWebView* web_view_for_test(NativeWindow& window);
// The GTK window behind a window of this backend (null for other windows or once destroyed).
GtkWindow* gtk_window_for_test(NativeWindow& window);

}  // namespace tavio::shell::gtk
