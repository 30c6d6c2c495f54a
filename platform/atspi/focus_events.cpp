#include "platform/atspi/focus_events.h"

#include <signal.h>

#include <cerrno>
#include <vector>

namespace tavio::platform::atspi {
namespace {

struct LastFocus {
  Ref<AtspiAccessible> app;
  Ref<AtspiAccessible> object;
  pid_t process_id = 0;
};

// Never freed: its references belong to the worker's thread, and a static destructor would drop
// them on whichever thread ends the process.
std::vector<LastFocus>& last_focus() {
  static auto* entries = new std::vector<LastFocus>();
  return *entries;
}

void on_focus(const AtspiEvent* event) {
  if (event == nullptr || event->source == nullptr || event->detail1 == 0) return;
  Ref<AtspiAccessible> app(atspi_accessible_get_application(event->source, nullptr));
  if (!app) return;
  auto& entries = last_focus();
  // Followed for as long as dictation is on: applications that have exited since are let go.
  std::erase_if(entries, [](const LastFocus& entry) {
    return entry.process_id > 0 && ::kill(entry.process_id, 0) != 0 && errno == ESRCH;
  });
  for (auto& entry : entries) {
    if (entry.app.get() == app.get()) {
      entry.object = retained(event->source);
      return;
    }
  }
  const auto process_id = static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr));
  entries.push_back({std::move(app), retained(event->source), process_id});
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

Ref<AtspiAccessible> last_focus_event(AtspiAccessible* app) {
  for (const auto& entry : last_focus()) {
    if (entry.app.get() == app) {
      return retained(entry.object.get());
    }
  }
  return nullptr;
}

}  // namespace tavio::platform::atspi
