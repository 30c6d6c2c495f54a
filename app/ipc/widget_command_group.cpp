// The floating dictation widget's commands: plain answers, all in the dispatcher's call.

#include <utility>

#include "app/ipc/command_answers.h"
#include "app/ipc/command_args.h"
#include "app/ipc/command_table.h"
#include "app/ipc/hotkey_widget_controls.h"

namespace tavio::app::detail {

namespace {

constexpr std::string_view kWidget = "Dictation widget";

void widget_set_hit_rect(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  if (auto state = args.state(ManagedStateKey::widget_hit_rect_state); !state) {
    return reject(call, state.error());
  }
  auto rect = args.optional_record<WidgetHitRectPayload>("rect");
  if (!rect) return reject(call, rect.error());
  if (!services.widget) return reject(call, unavailable(kWidget));
  services.widget->store_hit_rect(*rect);
  services.widget->apply_click_through(call.app, *rect);
  call.resolve(nullptr);
}

void widget_hide(shell::Call& call, const AppCommandServices& services) {
  if (!services.widget) return reject(call, unavailable(kWidget));
  services.widget->hide(call.app);
  call.resolve(nullptr);
}

void widget_show(shell::Call& call, const AppCommandServices& services) {
  if (!services.widget) return reject(call, unavailable(kWidget));
  services.widget->show(call.app);
  call.resolve(nullptr);
}

void widget_copy_transcript(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  if (auto state = args.state(ManagedStateKey::last_transcript_state); !state) {
    return reject(call, state.error());
  }
  if (!services.widget) return reject(call, unavailable(kWidget));
  switch (services.widget->copy_last_transcript()) {
    case CopyTranscriptOutcome::copied: return (void)call.resolve(true);
    case CopyTranscriptOutcome::nothing_to_copy: return (void)call.resolve(false);
    case CopyTranscriptOutcome::clipboard_failed: return reject(call, "Clipboard write failed");
  }
}

void widget_get_last_transcript(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  if (auto state = args.state(ManagedStateKey::last_transcript_state); !state) {
    return reject(call, state.error());
  }
  if (!services.widget) return reject(call, unavailable(kWidget));
  auto text = services.widget->last_transcript();
  resolve_checked(call, text ? nlohmann::json(*text) : nlohmann::json(nullptr));
}

// The widget page reports that it has loaded: a show asked for meanwhile happens now, else a
// start-up warm-up that was waiting for the page ends by hiding the window again.
void widget_content_ready(shell::Call& call, const AppCommandServices& services) {
  if (!services.widget) return reject(call, unavailable(kWidget));
  auto& widget = *services.widget;
  widget.mark_content_ready();
  const bool warmup_pending = widget.take_warmup_pending();
  const bool show_pending = widget.take_show_pending();
  if (show_pending) {
    widget.show_widget_window(call.app);
  } else if (warmup_pending) {
    widget.finish_widget_warmup(call.app);
  }
  call.resolve(nullptr);
}

}  // namespace

void add_widget_commands(CommandTable& t) {
  t.sync("widget_set_hit_rect", &widget_set_hit_rect);
  t.sync("widget_hide", &widget_hide);
  t.sync("widget_show", &widget_show);
  t.sync("widget_copy_transcript", &widget_copy_transcript);
  t.sync("widget_get_last_transcript", &widget_get_last_transcript);
  t.sync("widget_content_ready", &widget_content_ready);
}

}  // namespace tavio::app::detail
