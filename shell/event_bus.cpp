#include "shell/event_bus.h"

#include <algorithm>

namespace tavio::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

ListenerId EventBus::listen(std::string event, EventHandler handler,
                            std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_id_++;
  native_.push_back({id, std::move(event), std::move(target),
                     std::make_shared<const EventHandler>(std::move(handler))});
  return id;
}

ListenerId EventBus::listen_page(std::string event, std::string window_label,
                                 std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_id_++;
  pages_.push_back({id, std::move(event), std::move(window_label), handler});
  return id;
}

bool EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(native_, [&](const Native& n) { return n.id == id; }) > 0;
}

bool EventBus::unlisten_page(std::string_view event, std::string_view window_label, ListenerId id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(pages_, [&](const Page& p) {
           return p.id == id && p.event == event && p.window_label == window_label;
         }) > 0;
}

void EventBus::remove_pages_of(std::string_view window_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_, [&](const Page& p) { return p.window_label == window_label; });
}

EventBus::Recipients EventBus::recipients(std::string_view event,
                                          const std::optional<std::string>& target) const {
  std::lock_guard lock(mutex_);
  Recipients out;
  for (const auto& n : native_) {
    if (n.event != event) continue;
    if (target && n.target && *n.target != *target) continue;
    out.native.push_back(n.handler);
  }
  for (const auto& p : pages_) {
    if (p.event != event) continue;
    if (target && p.window_label != *target) continue;
    out.pages.push_back({p.window_label, p.id, p.handler});
  }
  return out;
}

}  // namespace tavio::shell
