#include "platform/atspi/focus_events.h"

#include <signal.h>

#include <cerrno>
#include <deque>

namespace tavio::platform::atspi {
namespace {

// Enough to reach back past the containers a page announces after its field.
constexpr std::size_t kKeptPerApplication = 8;

struct AppFocus {
  Ref<AtspiAccessible> app;
  std::deque<Ref<AtspiAccessible>> objects;  // newest first, each once
  pid_t process_id = 0;
};

// Never freed: its references belong to the worker's thread, and a static destructor would drop
// them on whichever thread ends the process.
std::vector<AppFocus>& focus_by_app() {
  static auto* entries = new std::vector<AppFocus>();
  return *entries;
}

void on_focus(const AtspiEvent* event) {
  if (event == nullptr || event->source == nullptr || event->detail1 == 0) return;
  Ref<AtspiAccessible> app(atspi_accessible_get_application(event->source, nullptr));
  if (!app) return;
  auto& entries = focus_by_app();
  // Followed for as long as dictation is on: applications that have exited since are let go.
  std::erase_if(entries, [](const AppFocus& entry) {
    return entry.process_id > 0 && ::kill(entry.process_id, 0) != 0 && errno == ESRCH;
  });
  AppFocus* entry = nullptr;
  for (auto& candidate : entries) {
    if (candidate.app.get() == app.get()) entry = &candidate;
  }
  if (entry == nullptr) {
    const auto process_id = static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr));
    entry = &entries.emplace_back(AppFocus{std::move(app), {}, process_id});
  }
  std::erase_if(entry->objects,
                [&](const Ref<AtspiAccessible>& seen) { return seen.get() == event->source; });
  entry->objects.push_front(retained(event->source));
  if (entry->objects.size() > kKeptPerApplication) entry->objects.pop_back();
}

}  // namespace

void watch_focus_events() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  // Kept for the process: libatspi calls it from the worker's main context.
  AtspiEventListener* listener = atspi_event_listener_new_simple(on_focus, nullptr);
  atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
}

std::vector<Ref<AtspiAccessible>> recent_focus_events(AtspiAccessible* app) {
  std::vector<Ref<AtspiAccessible>> out;
  for (const auto& entry : focus_by_app()) {
    if (entry.app.get() != app) continue;
    for (const auto& object : entry.objects) out.push_back(retained(object.get()));
  }
  return out;
}

}  // namespace tavio::platform::atspi
