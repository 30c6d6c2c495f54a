/*
 * Brings up a PulseAudio context whose events run on a separate loop thread, and tears both down
 * again. `connect` blocks until the context is ready or has failed, and the destructor also cleans
 * up after a `connect` that returned early. Waiting works by signals: callbacks on the loop thread
 * wake the waiter, which then rereads the state under the lock.
 */
#include "platform/audio/pulse/pulse_loop.h"

namespace tavio::platform::audio::pulse {

std::expected<std::unique_ptr<PulseLoop>, std::string> PulseLoop::connect(
    std::string_view client_name) {
  std::unique_ptr<PulseLoop> loop(new PulseLoop);
  loop->mainloop_ = pa_threaded_mainloop_new();
  if (!loop->mainloop_) return std::unexpected("cannot create the PulseAudio main loop");
  loop->context_ =
      pa_context_new(pa_threaded_mainloop_get_api(loop->mainloop_), std::string(client_name).c_str());
  if (!loop->context_) return std::unexpected("cannot create the PulseAudio context");
  // Set before connecting so that no state change goes unsignalled; the object's address stays the
  // same when the `unique_ptr` is moved.
  pa_context_set_state_callback(loop->context_, &PulseLoop::on_context_state, loop.get());
  if (pa_context_connect(loop->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(std::string("cannot connect to the sound server: ") +
                           pa_strerror(pa_context_errno(loop->context_)));
  }
  if (pa_threaded_mainloop_start(loop->mainloop_) < 0) {
    return std::unexpected("cannot start the PulseAudio main loop");
  }
  loop->started_ = true;
  // Declared after `loop`, so an early return unlocks before the loop is destroyed.
  Lock lock(*loop);
  for (;;) {
    // Read before the first wait: the thread is already running and the context may have become
    // ready before the lock was taken.
    const pa_context_state_t state = pa_context_get_state(loop->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return std::unexpected(std::string("cannot connect to the sound server: ") +
                             pa_strerror(pa_context_errno(loop->context_)));
    }
    loop->wait();
  }
  return loop;
}

PulseLoop::~PulseLoop() {
  if (started_) {
    pa_threaded_mainloop_lock(mainloop_);
    if (context_) pa_context_disconnect(context_);
    // Released before the stop, which joins a thread that may need this lock.
    pa_threaded_mainloop_unlock(mainloop_);
    // Joins the loop thread: no callback of this loop runs after this.
    pa_threaded_mainloop_stop(mainloop_);
  } else if (context_) {
    pa_context_disconnect(context_);
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_unref(context_);
  }
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

bool PulseLoop::context_ready() const {
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseLoop::last_error() const { return pa_strerror(pa_context_errno(context_)); }

void PulseLoop::wait_for(pa_operation* op) {
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    // A context that dies cancels its operations; don't wait for an answer that cannot come.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    wait();
  }
  // Cancelling keeps the callback from running later with a pointer into the caller's finished
  // stack frame.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
}

void PulseLoop::on_context_state(pa_context*, void* self) {
  static_cast<PulseLoop*>(self)->signal();
}

}  // namespace tavio::platform::audio::pulse
