#pragma once
// Work handed to the GLib main loop from any thread, run there one task at a time in the
// order it was posted. GLib's own idle sources would mostly keep that order, but
// g_main_context_invoke() runs inline when called on the loop's thread and would overtake
// tasks already queued, so the order is kept here in one queue drained by one idle source.

#include <deque>
#include <functional>
#include <mutex>

namespace tavio::shell::gtk {

class MainQueue {
 public:
  MainQueue() = default;
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. False (and `task` dropped) once close() was called.
  bool post(std::function<void()> task);
  // Starts running queued tasks on the default main context (they wait until then).
  void open();
  // Refuses further posts and destroys the queued tasks without running them. A task that is
  // running finishes.
  void close();
  bool is_closed() const;

 private:
  static int drain(void* self);
  void schedule_locked();

  mutable std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool opened_ = false;
  bool closed_ = false;
  unsigned source_id_ = 0;  // the pending idle source, 0 when none
};

}  // namespace tavio::shell::gtk
