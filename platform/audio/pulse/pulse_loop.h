#pragma once
// A connected PulseAudio context on a threaded main loop of its own. Internal to the pulse
// backend; everything that touches the context runs under the loop's lock.

#include <pulse/pulseaudio.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tavio::platform::audio::pulse {

class PulseLoop {
 public:
  static std::expected<std::unique_ptr<PulseLoop>, std::string> connect(
      std::string_view client_name);
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }
  bool in_loop_thread() const { return pa_threaded_mainloop_in_thread(mainloop_) != 0; }
  // Under the lock.
  bool context_ready() const;
  std::string last_error() const;
  void signal() { pa_threaded_mainloop_signal(mainloop_, 0); }
  void wait() { pa_threaded_mainloop_wait(mainloop_); }
  // Under the lock: waits until `op` has finished or was cancelled, then releases it.
  void wait_for(pa_operation* op);

  class Lock {
   public:
    explicit Lock(PulseLoop& loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_.mainloop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_.mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseLoop& loop_;
  };

 private:
  PulseLoop() = default;
  static void on_context_state(pa_context* context, void* self);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

}  // namespace tavio::platform::audio::pulse
