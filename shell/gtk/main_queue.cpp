#include "shell/gtk/main_queue.h"

#include <glib.h>

#include <utility>

namespace tavio::shell::gtk {

MainQueue::~MainQueue() { close(); }

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (opened_) schedule_locked();
  return true;
}

void MainQueue::open() {
  std::lock_guard lock(mu_);
  if (closed_ || opened_) return;
  opened_ = true;
  if (!tasks_.empty()) schedule_locked();
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(tasks_);
    if (source_id_ != 0) {
      g_source_remove(source_id_);
      source_id_ = 0;
    }
  }
  // Destroyed outside the lock: a task's captures may post or close again.
  dropped.clear();
}

bool MainQueue::is_closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void MainQueue::schedule_locked() {
  if (source_id_ != 0) return;
  source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self_ptr) {
  auto* self = static_cast<MainQueue*>(self_ptr);
  // One task per dispatch, so window-system events interleave with long queues.
  std::function<void()> task;
  {
    std::lock_guard lock(self->mu_);
    if (self->tasks_.empty() || self->closed_) {
      self->source_id_ = 0;
      return G_SOURCE_REMOVE;
    }
    task = std::move(self->tasks_.front());
    self->tasks_.pop_front();
  }
  task();
  std::lock_guard lock(self->mu_);
  // When the task closed the queue, close() has removed this source already.
  if (self->closed_) return G_SOURCE_REMOVE;
  if (self->tasks_.empty()) {
    self->source_id_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace tavio::shell::gtk
