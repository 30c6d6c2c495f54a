#pragma once
// A paste the target has not taken yet when the insertion must answer: the clipboard keeps
// serving the transcript, never the user's content while the paste keys may still be read (a
// late Ctrl+V would paste the user's own clipboard into the field). The target's fetch, and a
// read-back that shows the text, make it a paste (the user's clipboard comes back then); someone
// else taking the clipboard, a text that does not show, or the watch's end leave it copy only.
// Watched on a thread of its own; the outcome is told once.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/dictation/desktop/paste_in_flight.h"

namespace tavio::app::dictation {

class LatePaste {
 public:
  // `fetched`: the target has fetched the text already, and only its read-back is awaited.
  // `seen_fetches`: the target's fetch count when the watch begins.
  LatePaste(std::shared_ptr<DesktopPort> port, PasteInFlight paste, bool fetched,
            std::uint64_t seen_fetches, DictationDesktop::Settled settled);
  // Ends the watch without telling an outcome (the program is going away).
  ~LatePaste();
  LatePaste(const LatePaste&) = delete;
  LatePaste& operator=(const LatePaste&) = delete;

  // Ends the watch where it is: unless it was settled already, the transcript stays (copy only)
  // and that is told. The user's clipboard as it was before the paste while the transcript is
  // still there to be replaced by it (none when it was empty); nullopt once it is not.
  std::optional<std::optional<platform::clipboard::ClipboardContent>> end(const char* why);

 private:
  void watch(bool fetched, std::uint64_t seen);
  void settle(InsertionMethod method, const char* why);
  bool stopping(std::chrono::milliseconds wait);

  std::shared_ptr<DesktopPort> port_;
  PasteInFlight paste_;
  DictationDesktop::Settled settled_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool done_ = false;  // the outcome was told
  std::thread thread_;
};

}  // namespace tavio::app::dictation
