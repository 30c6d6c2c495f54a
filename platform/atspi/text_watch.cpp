#include "platform/atspi/text_watch.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/atspi/focused_text_internal.h"
#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi {

struct TextWatch::Changes {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
};

namespace {

// Characters of context kept on either side of the insertion: a long document is not read
// whole, and a change this far off is not the insertion's.
constexpr int kContext = 4000;
// Without an event (a toolkit that sends none, a listener the application has not heard of
// yet) the text is read back this often all the same.
constexpr std::chrono::milliseconds kReadBackStep{200};
constexpr std::chrono::milliseconds kReadDeadline{1500};

struct Watched {
  Ref<AtspiAccessible> object;
  std::shared_ptr<TextWatch::Changes> changes;
};

// Worker-thread only. Never freed: its references belong to the worker's thread.
std::map<int, Watched>& watched() {
  static auto* entries = new std::map<int, Watched>();
  return *entries;
}

void on_text_changed(const AtspiEvent* event) {
  if (event == nullptr || event->source == nullptr) return;
  for (auto& [id, entry] : watched()) {
    if (entry.object.get() != event->source) continue;
    {
      std::lock_guard lock(entry.changes->mutex);
      ++entry.changes->count;
    }
    entry.changes->changed.notify_all();
  }
}

struct Reading {
  int characters = 0;
  std::string window;
};

Reading read_window(AtspiAccessible* object, int start, int end) {
  Reading out;
  Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
  if (!text) return out;
  out.characters = atspi_text_get_character_count(text.get(), nullptr);
  if (gchar* got = atspi_text_get_text(text.get(), start, std::min(end, out.characters), nullptr)) {
    out.window = got;
    g_free(got);
  }
  return out;
}

}  // namespace

void watch_text_changes() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  // Kept for the process: libatspi calls it from the worker's main context.
  AtspiEventListener* listener = atspi_event_listener_new_simple(on_text_changed, nullptr);
  atspi_event_listener_register(listener, "object:text-changed", nullptr);
}

AtspiAccessible* watched_object(int id) {
  const auto it = watched().find(id);
  return it == watched().end() ? nullptr : it->second.object.get();
}

void restore_selection(AtspiAccessible* object, const FocusedText& focused) {
  Ref<AtspiText> text(object ? atspi_accessible_get_text_iface(object) : nullptr);
  if (!text) return;
  if (focused.selection) {
    // Toolkits change a selection that is there, and add one where there is none.
    const auto [start, end] = *focused.selection;
    if (!atspi_text_set_selection(text.get(), 0, start, end, nullptr)) {
      atspi_text_add_selection(text.get(), start, end, nullptr);
    }
  } else if (focused.caret) {
    atspi_text_set_caret_offset(text.get(), *focused.caret, nullptr);
  }
}

TextWatch::TextWatch(AtspiWorker& worker, int id, FocusedText focused, int characters,
                     int window_start, std::string before, std::shared_ptr<Changes> changes)
    : worker_(worker),
      id_(id),
      focused_(std::move(focused)),
      characters_(characters),
      window_start_(window_start),
      before_(std::move(before)),
      changes_(std::move(changes)) {}

TextWatch::~TextWatch() {
  // Nobody waits for it; it runs after whatever job is in progress.
  (void)worker_.run([id = id_] { watched().erase(id); }, std::chrono::milliseconds(0));
}

TextRange TextWatch::insertion_range() const {
  if (focused_.selection) return *focused_.selection;
  if (focused_.caret) return TextRange{*focused_.caret, *focused_.caret};
  return TextRange{characters_, characters_};
}

TextChange TextWatch::await_insertion(TextRange range, std::size_t inserted,
                                      std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  const TextRange local{range.start - window_start_, range.end - window_start_};
  const int removed = range.end - range.start;
  TextChange change = TextChange::unchanged;
  std::uint64_t seen = 0;
  for (;;) {
    auto reading = worker_.run(
        [id = id_, start = window_start_, change_end = range.end, removed, inserted] {
          AtspiAccessible* object = watched_object(id);
          if (object == nullptr) return Reading{};
          // The window's end moves with the change, so it ends as far past the change as before.
          const int end = change_end - removed + static_cast<int>(inserted) + kContext;
          return read_window(object, start, end);
        },
        kReadDeadline);
    if (reading) change = classify_text_change(before_, reading->window, local, inserted);
    if (change == TextChange::inserted || change == TextChange::other) return change;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    std::unique_lock lock(changes_->mutex);
    changes_->changed.wait_for(lock, std::min<std::chrono::nanoseconds>(kReadBackStep, until - now),
                               [&] { return changes_->count != seen; });
    seen = changes_->count;
  }
  return change == TextChange::partial ? TextChange::other : change;
}

std::expected<std::unique_ptr<TextWatch>, AtspiError> watch_focused_text(
    AtspiWorker& worker, std::uint32_t process_id, std::chrono::milliseconds deadline) {
  static std::atomic<int> next_id{1};
  const int id = next_id++;
  auto changes = std::make_shared<TextWatch::Changes>();
  struct Start {
    FocusedText focused;
    int characters = 0;
    int window_start = 0;
    std::string before;
  };
  auto started = worker.run(
      [id, process_id, changes]() -> std::expected<Start, AtspiError> {
        watch_text_changes();
        Ref<AtspiAccessible> object = detail::focused_object(process_id);
        if (!object) {
          return std::unexpected(
              AtspiError{AtspiError::Kind::Failed, "Nothing has the keyboard focus"});
        }
        std::optional<FocusedText> focused = detail::describe(object.get());
        if (!focused) {
          return std::unexpected(
              AtspiError{AtspiError::Kind::Failed, "The focused object is not an editable text"});
        }
        Start out;
        out.focused = std::move(*focused);
        Ref<AtspiText> text(atspi_accessible_get_text_iface(object.get()));
        const int count = text ? atspi_text_get_character_count(text.get(), nullptr) : 0;
        const int from = out.focused.selection ? out.focused.selection->start
                         : out.focused.caret   ? *out.focused.caret
                                               : count;
        const int to = out.focused.selection ? out.focused.selection->end : from;
        out.window_start = std::max(0, from - kContext);
        Reading before = read_window(object.get(), out.window_start, to + kContext);
        out.characters = before.characters;
        out.before = std::move(before.window);
        watched()[id] = Watched{std::move(object), changes};
        return out;
      },
      deadline);
  if (!started) {
    // A job that finishes late still registers its object: it is let go after it.
    (void)worker.run([id] { watched().erase(id); }, std::chrono::milliseconds(0));
    return std::unexpected(std::move(started.error()));
  }
  if (!*started) return std::unexpected(std::move(started->error()));
  auto& s = **started;
  auto watch = std::make_unique<TextWatch>(worker, id, std::move(s.focused), s.characters,
                                           s.window_start, std::move(s.before), changes);
  return watch;
}

}  // namespace tavio::platform::atspi
