#include "app/dictation/desktop/field_snapshot.h"

#include <atspi/atspi.h>

#include <chrono>
#include <thread>

#include "platform/atspi/gobject_ref.h"
#include "platform/atspi/text_watch.h"

namespace tavio::app::dictation {
namespace {

using platform::atspi::Ref;
constexpr std::chrono::milliseconds kSnapshotDeadline{2000};

// Worker-thread only.
std::optional<std::string> whole_text(AtspiAccessible* object) {
  Ref<AtspiText> text(object ? atspi_accessible_get_text_iface(object) : nullptr);
  if (!text) return std::nullopt;
  GError* error = nullptr;
  gchar* got = atspi_text_get_text(text.get(), 0, -1, &error);
  if (error != nullptr) {
    g_error_free(error);
    g_free(got);
    return std::nullopt;
  }
  std::string out = got ? got : "";
  g_free(got);
  return out;
}

}  // namespace

std::optional<FieldSnapshot> FieldSnapshot::take(platform::atspi::AtspiWorker& worker,
                                                 int watch_id,
                                                 const platform::atspi::FocusedText& focused) {
  auto text = worker.run(
      [watch_id] { return whole_text(platform::atspi::watched_object(watch_id)); },
      kSnapshotDeadline);
  if (!text || !*text) return std::nullopt;
  FieldSnapshot out;
  out.watch_id_ = watch_id;
  out.text_ = std::move(**text);
  out.focused_ = focused;
  return out;
}

bool FieldSnapshot::put_back(platform::atspi::AtspiWorker& worker) const {
  // By value: a job that runs past its deadline outlives this call.
  auto done = worker.run(
      [watch_id = watch_id_, contents = text_, focused = focused_] {
        AtspiAccessible* object = platform::atspi::watched_object(watch_id);
        if (object == nullptr) return false;
        Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
        if (!editable ||
            !atspi_editable_text_set_text_contents(editable.get(), contents.c_str(), nullptr)) {
          return false;
        }
        Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
        if (text && focused.selection) {
          // Toolkits change a selection that is there, and add one where there is none.
          const auto [start, end] = *focused.selection;
          if (!atspi_text_set_selection(text.get(), 0, start, end, nullptr)) {
            atspi_text_add_selection(text.get(), start, end, nullptr);
          }
        } else if (text && focused.caret) {
          atspi_text_set_caret_offset(text.get(), *focused.caret, nullptr);
        }
        return true;
      },
      kSnapshotDeadline);
  if (!done || !*done) return false;
  // The toolkit applies the new contents on its own time.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto now = worker.run(
        [watch_id = watch_id_] { return whole_text(platform::atspi::watched_object(watch_id)); },
        kSnapshotDeadline);
    if (now && *now && **now == text_) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tavio::app::dictation
