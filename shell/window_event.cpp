/*
 * Names window events by visiting the variant with a functor that has one overload per event type.
 * There is no catch-all overload, so a type added to WindowEvent does not compile until it is
 * named here. The views point at string literals and stay valid for the whole run.
 */
#include "shell/window_event.h"

namespace tavio::shell {

std::string_view window_event_name(const WindowEvent& event) {
  struct Name {
    std::string_view operator()(const window_events::Resized&) const { return "resized"; }
    std::string_view operator()(const window_events::Moved&) const { return "moved"; }
    std::string_view operator()(const window_events::CloseRequested&) const {
      return "close-requested";
    }
    std::string_view operator()(const window_events::Destroyed&) const { return "destroyed"; }
    std::string_view operator()(const window_events::Focused&) const { return "focus"; }
    std::string_view operator()(const window_events::ScaleFactorChanged&) const {
      return "scale-change";
    }
    std::string_view operator()(const window_events::DragDrop&) const { return "drag-drop"; }
    std::string_view operator()(const window_events::ThemeChanged&) const {
      return "theme-changed";
    }
  };
  return std::visit(Name{}, event);
}

}  // namespace tavio::shell
