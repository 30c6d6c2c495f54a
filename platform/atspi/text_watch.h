#pragma once
// A focused text watched across an insertion: its text, selection and caret as they were, and
// its text-changed events since. The caller waits for those events on its own thread, so the
// worker's loop goes on taking events (an edit a toolkit applies late is seen, not raced), and
// reads the text back after each one, and every so often without one, up to a bound.

#include <atspi/atspi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/atspi/atspi_error.h"
#include "platform/atspi/atspi_worker.h"
#include "platform/atspi/focused_text.h"
#include "platform/atspi/text_change.h"

namespace tavio::platform::atspi {

class TextWatch {
 public:
  struct Changes;  // the watched object's text-changed events, counted
  TextWatch(AtspiWorker& worker, int id, FocusedText focused, int characters, int window_start,
            std::string before, std::shared_ptr<Changes> changes);
  ~TextWatch();  // lets the object go, on the worker
  TextWatch(const TextWatch&) = delete;
  TextWatch& operator=(const TextWatch&) = delete;

  const FocusedText& focused() const { return focused_; }
  int characters() const { return characters_; }
  // Where typing or a paste goes: the selection, else the caret, else the end.
  TextRange insertion_range() const;
  // Waits up to `wait` for `inserted` characters to stand in place of `range`; the last reading
  // when the time is up (a partial change then counts as another).
  TextChange await_insertion(TextRange range, std::size_t inserted, std::chrono::milliseconds wait);
  // The id by which jobs on the worker reach the watched object (`watched_object`).
  int id() const { return id_; }

 private:
  AtspiWorker& worker_;
  int id_;
  FocusedText focused_;
  int characters_;
  int window_start_;    // the character where `before_` starts
  std::string before_;  // the text from `window_start_` to a little past the selection
  std::shared_ptr<Changes> changes_;
};

// Watches the focused text of the application running as `process_id`. Fails when nothing has
// the focus or the focused object is no text.
std::expected<std::unique_ptr<TextWatch>, AtspiError> watch_focused_text(
    AtspiWorker& worker, std::uint32_t process_id, std::chrono::milliseconds deadline);

// Worker-thread only: the object of a live watch, or null.
AtspiAccessible* watched_object(int id);

// Worker-thread only: the selection, else the caret, of `object` put back where `focused` had
// them (a null object is left alone).
void restore_selection(AtspiAccessible* object, const FocusedText& focused);

// Starts listening to text-changed events (once), on the worker; later calls do nothing.
void watch_text_changes();

}  // namespace tavio::platform::atspi
