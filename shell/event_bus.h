#pragma once
// Who listens to which event: native handlers and page listeners (a window's page registered
// through "plugin:event|listen"). Thread-safe; the core delivers on the main thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event.h"

namespace tavio::shell {

class EventBus {
 public:
  struct PageTarget {
    std::string window_label;
    ListenerId listener = 0;
    std::uint64_t handler = 0;  // the page's own id for its callback
  };
  struct Recipients {
    std::vector<std::shared_ptr<const EventHandler>> native;
    std::vector<PageTarget> pages;
  };

  ListenerId listen(std::string event, EventHandler handler, std::optional<std::string> target);
  ListenerId listen_page(std::string event, std::string window_label, std::uint64_t handler);
  // True when the listener existed. A page may only remove its own window's listeners.
  bool unlisten(ListenerId id);
  bool unlisten_page(std::string_view event, std::string_view window_label, ListenerId id);
  // A page went away (reload, navigation, window destroyed): its listeners go with it.
  void remove_pages_of(std::string_view window_label);

  // Everyone who gets `event` emitted to all windows (target none) or to one label, in
  // registration order.
  Recipients recipients(std::string_view event, const std::optional<std::string>& target) const;

 private:
  struct Native {
    ListenerId id;
    std::string event;
    std::optional<std::string> target;
    std::shared_ptr<const EventHandler> handler;
  };
  struct Page {
    ListenerId id;
    std::string event;
    std::string window_label;
    std::uint64_t handler;
  };

  mutable std::mutex mutex_;
  ListenerId next_id_ = 1;
  std::vector<Native> native_;
  std::vector<Page> pages_;
};

}  // namespace tavio::shell
