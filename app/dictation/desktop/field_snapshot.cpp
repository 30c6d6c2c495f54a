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

namespace {

std::string without_spaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

// The toolkit applies an edit on its own time: true once the text reads `wanted`.
bool reads(platform::atspi::AtspiWorker& worker, int watch_id, const std::string& wanted) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto now = worker.run(
        [watch_id] { return whole_text(platform::atspi::watched_object(watch_id)); },
        kSnapshotDeadline);
    if (now && *now && **now == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::optional<bool> FieldSnapshot::holds(platform::atspi::AtspiWorker& worker, int watch_id,
                                         const std::string& inserted) {
  // An application busy with the paste it just took answers a read late, or lets a call time
  // out: it is asked again while the time allows.
  const auto until = std::chrono::steady_clock::now() + kSnapshotDeadline;
  for (;;) {
    auto now = worker.run(
        [watch_id] { return whole_text(platform::atspi::watched_object(watch_id)); },
        kSnapshotDeadline);
    if (now && *now) {
      return without_spaces(**now).find(without_spaces(inserted)) != std::string::npos;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool FieldSnapshot::put_back(platform::atspi::AtspiWorker& worker,
                             const std::function<bool()>& undo) const {
  // By value: a job that runs past its deadline outlives this call.
  auto set = worker.run(
      [watch_id = watch_id_, contents = text_] {
        AtspiAccessible* object = platform::atspi::watched_object(watch_id);
        if (object == nullptr) return false;
        Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
        return editable &&
               atspi_editable_text_set_text_contents(editable.get(), contents.c_str(), nullptr);
      },
      kSnapshotDeadline);
  const bool edited = set && *set;
  if (!edited && !(undo && undo())) return false;
  if (!reads(worker, watch_id_, text_)) return false;
  (void)worker.run(
      [watch_id = watch_id_, focused = focused_] {
        platform::atspi::restore_selection(platform::atspi::watched_object(watch_id), focused);
      },
      kSnapshotDeadline);
  return true;
}

}  // namespace tavio::app::dictation
