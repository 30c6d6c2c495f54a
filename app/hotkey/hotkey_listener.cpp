#include "app/hotkey/hotkey_listener.h"

#include <barrier>
#include <future>
#include <thread>

#include "app/hotkey/hook_procedure.h"
#include "app/hotkey/recording_thread.h"
#include "base/log.h"
#include "runtime/mpsc.h"

namespace tavio::app::hotkey {

using platform::keyboard::GrabPlan;
using platform::keyboard::KeyboardHook;
using platform::keyboard::KeyboardPlatform;
using platform::keyboard::KeyEvent;
using platform::keyboard::KeyMarker;
using platform::keyboard::PumpResult;
using platform::keyboard::StopEvent;
using platform::keyboard::Verdict;

namespace {

constexpr std::string_view kTarget = "app::global_hotkey";

// The stuck-chord check asks each of the chord's modifiers in this order.
constexpr std::array<std::pair<ModifierMask, std::uint16_t>, 8> kModifierKeys{{
    {0x01, 0xA2}, {0x02, 0xA3}, {0x04, 0xA0}, {0x08, 0xA1},
    {0x10, 0xA4}, {0x20, 0xA5}, {0x40, 0x5B}, {0x80, 0x5C},
}};

bool spawn_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)] {
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

struct HotkeyListener::Core : std::enable_shared_from_this<Core> {
  HookState hook;
  ListenerState listener;
  ActiveHotkeyCombo combo;
  std::function<std::shared_ptr<KeyboardPlatform>()> make_keyboard;
  std::once_flag keyboard_once;
  std::shared_ptr<KeyboardPlatform> keyboard_platform;
  std::shared_ptr<HotkeyDictation> dictation;
  std::function<bool()> widget_visible;
  ListenerOptions options;
  std::atomic<std::uint64_t> next_thread_id{1};

  // Wakes sleeping monitors when the listener stops or moves on.
  std::mutex wake_mutex;
  std::condition_variable wake;
  int live_threads = 0;
  std::condition_variable threads_changed;

  KeyboardPlatform& keyboard() {
    std::call_once(keyboard_once, [&] { keyboard_platform = make_keyboard(); });
    return *keyboard_platform;
  }

  bool spawn(const std::string& name, std::function<void()> body) {
    {
      std::lock_guard lock(wake_mutex);
      ++live_threads;
    }
    auto counted = [self = shared_from_this(), body = std::move(body)] {
      body();
      std::lock_guard lock(self->wake_mutex);
      --self->live_threads;
      self->threads_changed.notify_all();
    };
    if (options.spawn(name, std::move(counted))) return true;
    std::lock_guard lock(wake_mutex);
    --live_threads;
    threads_changed.notify_all();
    return false;
  }

  void wake_all() {
    std::lock_guard lock(wake_mutex);
    wake.notify_all();
  }

  // Sleeps `d` unless the listener stops or its generation moves past `generation` first.
  void sleep_for(std::chrono::milliseconds d, std::uint64_t generation) {
    std::unique_lock lock(wake_mutex);
    wake.wait_for(lock, d, [&] { return !listener.running || listener.generation != generation; });
  }

  GrabPlan grab_plan() {
    GrabPlan plan;
    plan.everything = hook.key_capture_active;
    plan.escape = widget_visible && widget_visible();
    if (listener.dictation_enabled) {
      auto chord = combo.load();
      if (chord->key) {
        plan.keys.push_back(*chord->key);
      } else if ((chord->modifiers & kAltOrWindows) != 0) {
        for (auto [bit, vk] : kModifierKeys) {
          if ((chord->modifiers & bit) != 0) plan.keys.push_back(vk);
        }
      }
    }
    return plan;
  }

  void refresh_plan() {
    std::shared_ptr<KeyboardHook> installed;
    {
      std::lock_guard lock(listener.hook_mutex);
      installed = listener.hook;
    }
    if (installed) installed->set_grab_plan(grab_plan());
  }

  void start_internal(bool is_restart);
  void stop();
  void restart();
  void run_hook_thread(std::uint64_t generation, bool is_restart);
  void run_worker(std::shared_future<std::shared_ptr<HotkeyDictation>> handoff,
                  std::shared_ptr<std::barrier<>> barrier, std::uint64_t generation);
  void run_health_monitor(std::uint64_t generation);
  void reconcile_stuck_chord();
};

namespace {

class ListenerEnvironment final : public HookEnvironment {
 public:
  explicit ListenerEnvironment(HotkeyListener::Core& core) : core_(core) {}
  bool modifier_physically_held() override {
    auto& keys = core_.keyboard();
    for (std::uint16_t vk : {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C}) {
      if (keys.physically_down(vk)) return true;
    }
    return false;
  }
  bool widget_visible() override { return core_.widget_visible && core_.widget_visible(); }
  void inject_suppression_key() override { core_.keyboard().inject_marker(KeyMarker::injected); }

 private:
  HotkeyListener::Core& core_;
};

}  // namespace

void HotkeyListener::Core::start_internal(bool is_restart) {
  TAVIO_INFO(kTarget, "[Dictation] start_global_hotkey_listener_internal called (is_restart={})",
             is_restart);
  if (!is_restart && listener.running.exchange(true)) {
    TAVIO_WARN(kTarget, "[Dictation] Global hotkey listener already running");
    return;
  }
  TAVIO_INFO(kTarget, "[Dictation] Global hotkey listener proceeding (not already running)");
  listener.running = true;
  const std::uint64_t generation = listener.generation.load();
  // A start that cannot bring its threads up leaves the listener down, so a later start is not
  // refused as already running.
  auto fail = [&] {
    if (listener.generation == generation) listener.running = false;
  };

  std::promise<std::shared_ptr<HotkeyDictation>> handoff;
  auto barrier = std::make_shared<std::barrier<>>(2);
  auto self = shared_from_this();
  if (!spawn("", [self, future = handoff.get_future().share(), barrier, generation] {
        self->run_worker(future, barrier, generation);
      })) {
    TAVIO_ERROR(kTarget, "[Dictation] Failed to spawn hotkey worker thread");
    return fail();
  }
  barrier->arrive_and_wait();
  handoff.set_value(dictation);

  if (!spawn("", [self, generation, is_restart] { self->run_hook_thread(generation, is_restart); })) {
    TAVIO_ERROR(kTarget, "[Dictation] Failed to spawn keyboard hook thread");
    if (auto worker = listener.worker.load()) worker->post_quit();
    return fail();
  }
  if (!spawn("hotkey-health-monitor", [self, generation] { self->run_health_monitor(generation); })) {
    TAVIO_ERROR(kTarget, "[Dictation] Failed to spawn hook health monitor thread: {}",
                "no thread could be created");
  }
}

void HotkeyListener::Core::stop() {
  listener.running = false;
  TAVIO_INFO(kTarget, "[Dictation] Global hotkey listener stop requested");
  {
    std::lock_guard lock(listener.stop_event_mutex);
    if (listener.stop_event) {
      listener.stop_event->signal();
      TAVIO_INFO(kTarget, "[Dictation] Stop event signaled");
    }
  }
  if (auto worker = listener.worker.load()) worker->post_quit();
  if (auto hook_thread = listener.hook_thread.load()) hook_thread->post_quit();
  {
    std::lock_guard lock(listener.hook_mutex);
    if (auto installed = std::exchange(listener.hook, nullptr)) {
      installed->remove();
      TAVIO_INFO(kTarget, "[Dictation] WH_KEYBOARD_LL hook removed");
    }
  }
  wake_all();
}

void HotkeyListener::Core::restart() {
  const std::uint64_t generation = listener.generation.fetch_add(1) + 1;
  TAVIO_INFO(kTarget, "[Dictation] Restarting global hotkey listener (new generation: {})",
             generation);
  listener.hook_calls = 0;
  listener.chord_detects = 0;
  listener.last_vk = 0;
  hook.reset_chord_tracking();
  {
    std::lock_guard lock(listener.stop_event_mutex);
    if (listener.stop_event) listener.stop_event->signal();
  }
  if (auto hook_thread = listener.hook_thread.load()) hook_thread->post_quit();
  if (auto worker = listener.worker.load()) worker->post_quit();
  wake_all();
  start_internal(true);
}

void HotkeyListener::Core::run_hook_thread(std::uint64_t generation, bool is_restart) {
  auto mailbox = std::make_shared<MessageQueue>();
  listener.hook_thread.exchange(mailbox);
  TAVIO_INFO(kTarget, "[Dictation] Hook thread ID: {}", next_thread_id.fetch_add(1));
  if (!is_restart) std::this_thread::sleep_for(options.hook_start_delay);

  auto stop_event = StopEvent::create();
  if (!stop_event) {
    TAVIO_ERROR(kTarget, "[Dictation] Hook thread: failed to create stop event: {}",
                "no event descriptor");
  } else {
    std::lock_guard lock(listener.stop_event_mutex);
    listener.stop_event = stop_event;
  }
  TAVIO_INFO(kTarget, "[Dictation] Starting global hotkey listener for chord key (instant recording)");

  auto installed = keyboard().install_hook();
  if (!installed) {
    TAVIO_ERROR(kTarget, "[Dictation] Failed to install WH_KEYBOARD_LL hook: {}", installed.error());
  } else {
    std::shared_ptr<KeyboardHook> hook_handle = *installed;
    TAVIO_INFO(kTarget, "[Dictation] WH_KEYBOARD_LL hook installed successfully, handle={}",
               static_cast<const void*>(hook_handle.get()));
    {
      std::lock_guard lock(listener.hook_mutex);
      listener.hook = hook_handle;
    }
    TAVIO_INFO(kTarget, "[Dictation] Hook thread: entering message pump loop");
    ListenerEnvironment env(*this);
    auto proc = [this, &env](const KeyEvent& event) {
      return low_level_keyboard_proc(hook, listener, combo, env, event);
    };
    GrabPlan applied;
    bool first = true;
    for (std::uint64_t iteration = 1;; ++iteration) {
      if (!listener.running) {
        TAVIO_INFO(kTarget, "[Dictation] Hook thread: stop requested (pre-wait check)");
        break;
      }
      if (listener.generation != generation) {
        TAVIO_INFO(kTarget, "[Dictation] Hook thread: generation changed, stopping");
        break;
      }
      if (auto plan = grab_plan(); first || !(plan == applied)) {
        hook_handle->set_grab_plan(plan);
        applied = std::move(plan);
        first = false;
      }
      const PumpResult result = hook_handle->pump(options.pump_timeout, stop_event.get(), proc);
      if (iteration < 6 || iteration % 60 == 0) {
        TAVIO_DEBUG(kTarget,
                    "[Dictation] Hook thread: pump iteration {}, wait_result={}, hook_calls={}, "
                    "chord_detects={}, last_vk={}",
                    iteration, static_cast<int>(result), listener.hook_calls.load(),
                    listener.chord_detects.load(), listener.last_vk.load());
      }
      if (result == PumpResult::stop_signalled) {
        TAVIO_INFO(kTarget, "[Dictation] Hook thread: stop event signaled, exiting");
        break;
      }
      if (mailbox->quit_posted() || result == PumpResult::removed) {
        TAVIO_INFO(kTarget, "[Dictation] Hook thread: WM_QUIT received");
        break;
      }
    }
  }

  if (stop_event) {
    std::lock_guard lock(listener.stop_event_mutex);
    if (listener.stop_event == stop_event) listener.stop_event = nullptr;
    TAVIO_INFO(kTarget, "[Dictation] Hook thread: stop event closed");
  }
  {
    std::lock_guard lock(listener.hook_mutex);
    if (installed && listener.hook == *installed) {
      listener.hook = nullptr;
      (*installed)->remove();
      TAVIO_INFO(kTarget, "[Dictation] WH_KEYBOARD_LL hook removed");
    }
  }
  if (installed) {
    // Nothing stays held back once this thread stops pumping.
    (*installed)->remove();
    (*installed)->pump(std::chrono::milliseconds(0), nullptr, [](const KeyEvent&) {
      return Verdict::pass;
    });
  }
  if (auto worker = listener.worker.load()) worker->post_quit();
  if (listener.generation == generation) listener.running = false;
  listener.hook_thread.compare_exchange_strong(mailbox, nullptr);
  TAVIO_INFO(kTarget, "[Dictation] Global hotkey listener stopped (generation {})", generation);
}

void HotkeyListener::Core::run_worker(std::shared_future<std::shared_ptr<HotkeyDictation>> handoff,
                                      std::shared_ptr<std::barrier<>> barrier,
                                      std::uint64_t generation) {
  auto queue = std::make_shared<MessageQueue>();
  listener.worker.exchange(queue);
  TAVIO_INFO(kTarget, "[Dictation] Worker thread ID: {}", next_thread_id.fetch_add(1));
  barrier->arrive_and_wait();

  [&] {
    TAVIO_INFO(kTarget, "[Dictation] Windows hotkey worker thread started (generation {})",
               generation);
    std::shared_ptr<HotkeyDictation> port;
    try {
      port = handoff.get();
    } catch (const std::future_error&) {
    }
    if (!port) {
      TAVIO_ERROR(kTarget, "[Dictation] Worker thread: failed to receive AppHandle");
      return;
    }
    auto state = std::make_shared<HotkeyRecordingState>();
    auto [sender, receiver] = runtime::mpsc::unbounded_channel<RecordingThreadMessage>();
    auto self = shared_from_this();
    auto recording = [self, port, state, receiver = std::make_shared<decltype(receiver)>(
                                             std::move(receiver))]() mutable {
      run_hotkey_recording_thread(std::move(*receiver), state, self->listener, *port);
    };
    if (!spawn("hotkey-recording", std::move(recording))) {
      TAVIO_ERROR(kTarget, "[Dictation] Failed to spawn recording thread: {}",
                  "no thread could be created");
      return;
    }
    HotkeyWorker worker(hook, listener, *port, state, std::move(sender), options.now);
    while (true) {
      if (listener.generation != generation) {
        TAVIO_INFO(kTarget, "[Dictation] Worker thread: generation changed, exiting");
        break;
      }
      if (!listener.running) {
        TAVIO_INFO(kTarget, "[Dictation] Worker thread: stop requested, exiting");
        break;
      }
      auto message = queue->get();
      if (!message) {
        TAVIO_INFO(kTarget, "[Dictation] Worker thread: GetMessage returned {}, exiting", 0);
        break;
      }
      worker.handle(*message);
      // A capture the worker ended gives the keyboard back at once.
      if (message->message == HotkeyThreadMessage::KeyCaptured ||
          message->message == HotkeyThreadMessage::ChordCommitted) {
        refresh_plan();
      }
    }
    TAVIO_INFO(kTarget, "[Dictation] Windows hotkey worker thread exiting");
  }();

  queue->post_quit();
  listener.worker.compare_exchange_strong(queue, nullptr);
}

void HotkeyListener::Core::run_health_monitor(std::uint64_t generation) {
  TAVIO_INFO(kTarget, "[Dictation] Hook health monitor started (generation {})", generation);
  sleep_for(options.monitor_start_delay, generation);
  int misses = 0;
  while (true) {
    sleep_for(options.monitor_period, generation);
    if (listener.generation != generation) {
      TAVIO_INFO(kTarget, "[Dictation] Hook health monitor: generation changed, exiting");
      break;
    }
    if (!listener.running) {
      TAVIO_INFO(kTarget, "[Dictation] Hook health monitor: listener stopped, exiting");
      break;
    }
    listener.ping_acknowledged = false;
    keyboard().inject_marker(KeyMarker::health_ping);
    sleep_for(options.ping_wait, generation);
    if (listener.ping_acknowledged) {
      if (misses > 0) {
        TAVIO_INFO(kTarget,
                   "[Dictation] Hook health monitor: hook alive (recovered after {} missed pings)",
                   misses);
      }
      misses = 0;
      reconcile_stuck_chord();
      continue;
    }
    ++misses;
    TAVIO_WARN(kTarget,
               "[Dictation] Hook health monitor: ping not acknowledged (consecutive_misses={})",
               misses);
    if (misses >= 2) {
      TAVIO_WARN(kTarget,
                 "[Dictation] Hook health monitor: hook appears dead after {} missed pings, "
                 "restarting",
                 misses);
      restart();
      break;
    }
  }
  TAVIO_INFO(kTarget, "[Dictation] Hook health monitor exiting (generation {})", generation);
}

void HotkeyListener::Core::reconcile_stuck_chord() {
  if (!hook.mod_only_down_consumed) return;
  const ModifierMask modifiers = combo.load()->modifiers;
  for (auto [bit, vk] : kModifierKeys) {
    if ((modifiers & bit) != 0 && keyboard().physically_down(vk)) return;
  }
  TAVIO_WARN(kTarget,
             "[Dictation] Hook health monitor: stuck MOD_ONLY_DOWN_CONSUMED detected (no chord "
             "modifier physically held); reconciling");
  hook.mod_only_down_consumed = false;
  hook.held_modifiers = 0;
  hook.chord_active = false;
  listener.post_to_worker({HotkeyThreadMessage::ChordUp});
}

HotkeyListener::HotkeyListener(std::function<std::shared_ptr<KeyboardPlatform>()> keyboard,
                               std::shared_ptr<HotkeyDictation> dictation,
                               std::function<bool()> widget_visible, ListenerOptions options)
    : core_(std::make_shared<Core>()) {
  core_->make_keyboard = std::move(keyboard);
  core_->dictation = std::move(dictation);
  core_->widget_visible = std::move(widget_visible);
  if (!options.spawn) options.spawn = spawn_thread;
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  core_->options = std::move(options);
}

HotkeyListener::~HotkeyListener() = default;

HookState& HotkeyListener::hook_state() { return core_->hook; }
ListenerState& HotkeyListener::listener_state() { return core_->listener; }
ActiveHotkeyCombo& HotkeyListener::combo() { return core_->combo; }

void HotkeyListener::start() {
  TAVIO_INFO(kTarget, "[Dictation] start_global_hotkey_listener called (Windows)");
  core_->start_internal(false);
}

void HotkeyListener::stop() { core_->stop(); }
void HotkeyListener::restart() { core_->restart(); }

void HotkeyListener::refresh_grab_plan() { core_->refresh_plan(); }

bool HotkeyListener::wait_threads_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->wake_mutex);
  return core_->threads_changed.wait_for(lock, timeout, [&] { return core_->live_threads == 0; });
}

}  // namespace tavio::app::hotkey
