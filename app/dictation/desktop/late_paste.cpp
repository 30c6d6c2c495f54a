#include "app/dictation/desktop/late_paste.h"

#include "base/log.h"

namespace tavio::app::dictation {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLateTarget = "app::dictation";

// The target's fetches are asked for this often, less often once it has kept the keys a while.
constexpr std::chrono::milliseconds kLatePoll{100};
constexpr std::chrono::milliseconds kLateSlowPoll{500};
constexpr std::chrono::seconds kLateSlowAfter{10};
// A fetched paste whose text has not shown by then is not going to.
constexpr std::chrono::seconds kLateReadBackEnd{15};

}  // namespace

LatePaste::LatePaste(std::shared_ptr<DesktopPort> port, PasteInFlight paste, bool fetched,
                     std::uint64_t seen_fetches, DictationDesktop::Settled settled)
    : port_(std::move(port)), paste_(std::move(paste)), settled_(std::move(settled)) {
  thread_ = std::thread([this, fetched, seen_fetches] { watch(fetched, seen_fetches); });
}

LatePaste::~LatePaste() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::optional<platform::clipboard::ClipboardContent>> LatePaste::end(
    const char* why) {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (done_) return std::nullopt;
  settle(InsertionMethod::clipboard_copy, why);
  if (!port_->clipboard().holds_own_content()) return std::nullopt;
  return paste_.saved;
}

bool LatePaste::stopping(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, wait, [this] { return stop_; });
}

void LatePaste::settle(InsertionMethod method, const char* why) {
  done_ = true;
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                           paste_.keys_sent);
  TAVIO_INFO(kLateTarget, "[Dictation] [desktop] Late paste settled: {} ({}, {}ms after the keys)",
             insertion_method_name(method), why, after.count());
  if (settled_) settled_(method);
}

void LatePaste::watch(bool fetched, std::uint64_t seen) {
  auto& clipboard = port_->clipboard();
  std::optional<Clock::time_point> last_fetch;
  if (fetched) last_fetch = Clock::now() - kPasteFetchQuiet;
  std::optional<Clock::time_point> fetched_at = last_fetch;
  for (;;) {
    const bool slow = !fetched && Clock::now() - paste_.keys_sent > kLateSlowAfter;
    if (stopping(slow ? kLateSlowPoll : kLatePoll)) return;
    // Someone else's content now: nothing of ours to put back, and the text is theirs to paste.
    if (!clipboard.holds_own_content()) {
      settle(InsertionMethod::clipboard_copy, "the clipboard was taken by another program");
      return;
    }
    if (auto now = clipboard.text_fetches_by(paste_.window.id); now && now->count != seen) {
      seen = now->count;
      last_fetch = Clock::now();
      if (!fetched_at) {
        fetched_at = last_fetch;
        TAVIO_INFO(kLateTarget, "[Dictation] [desktop] The target fetched the pasted text late");
      }
      fetched = true;
    }
    if (!fetched || Clock::now() - *last_fetch < kPasteFetchQuiet) continue;
    const ReplaceOutcome shown =
        paste_.check ? paste_.check->pasted(paste_.text) : ReplaceOutcome::replaced;
    if (shown == ReplaceOutcome::replaced) {
      settle(conclude_paste(*port_, paste_), "the target fetched the text");
      return;
    }
    if (shown == ReplaceOutcome::other) {
      settle(InsertionMethod::clipboard_copy, "the text changed otherwise than pasted");
      return;
    }
    if (Clock::now() - *fetched_at > kLateReadBackEnd) {
      settle(InsertionMethod::clipboard_copy, "the pasted text did not show");
      return;
    }
  }
}

}  // namespace tavio::app::dictation
