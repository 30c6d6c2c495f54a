#pragma once
// The in-memory backend: windows are records, pages are HeadlessPage objects, the loop is a
// task queue. Deterministic; what nearly every test of the program runs on, and what
// `tavio --headless` uses.
//
// Geometry model: a virtual screen of monitors (one 1920x1080 monitor at scale 1 with a 40
// pixel panel at the bottom unless given). A window's outer position is its top-left corner;
// a decorated window has a 30-pixel title bar above its client area. The window manager places
// new windows without a position in a cascade from the primary monitor's work area; maximising
// fills the work area of the window's monitor. Window events are queued on the loop as a real
// window manager would send them.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.h"
#include "shell/headless/headless_dialogs.h"
#include "shell/headless/headless_page.h"

namespace tavio::shell {

// What a headless window looks like right now (for tests).
struct HeadlessWindowState {
  WindowConfig config;
  PhysicalPosition outer_position;
  PhysicalSize inner_size;
  std::uint32_t title_bar = 0;  // physical pixels above the client area
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool destroyed = false;
  bool ignore_cursor_events = false;
  std::optional<LogicalRect> input_region;
  int drags_started = 0;
  int resize_drags_started = 0;
};

class HeadlessBackend final : public Backend {
 public:
  struct Options {
    std::vector<Monitor> monitors;  // empty: the default monitor
    PhysicalPosition cursor{100, 100};
  };
  using PageFactory = std::function<std::shared_ptr<HeadlessPage>(const WindowConfig&)>;
  using MenuResponder = std::function<PopupMenuChoice(const PopupMenu&)>;

  HeadlessBackend();
  explicit HeadlessBackend(Options options);
  ~HeadlessBackend() override;

  static Monitor default_monitor();

  // Test and driver side; thread-safe.
  std::shared_ptr<HeadlessPage> page(std::string_view label) const;
  std::optional<HeadlessWindowState> window_state(std::string_view label) const;
  // Pages of windows with this label come from `factory` (the stdio driver's "main").
  void set_page_factory(std::string label, PageFactory factory);
  void set_cursor_position(PhysicalPosition position);
  // Picks the item of each popup menu (default: the menu is dismissed).
  void set_menu_responder(MenuResponder responder);
  std::vector<PopupMenu> menus_shown() const;
  HeadlessDialogs& headless_dialogs() { return dialogs_; }
  // The loop itself waits for input on `fd`: `on_readable` runs on the loop whenever the fd is
  // readable (or hung up), so a call read from it is dispatched without waking another thread
  // first. One input at a time; any thread. False when the loop cannot watch an fd.
  bool watch_input(int fd, std::function<void()> on_readable);
  // No call of the input's callback runs after this returns, except the one that calls it.
  void stop_watching_input();

  // What a user would do with the window manager; queued on the loop.
  bool user_close(std::string label);
  bool user_move(std::string label, PhysicalPosition outer_position);
  bool user_resize(std::string label, PhysicalSize inner_size);

  // Backend
  std::string_view name() const override { return "headless"; }
  Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) override;
  int run(BackendHost& host, std::function<void()> on_ready) override;
  void quit(int exit_code) override;
  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  bool takes_unencoded_replies() const override { return true; }
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<PhysicalPosition> cursor_position() override;
  DialogProvider& dialogs() override { return dialogs_; }

 private:
  class Window;
  struct Record;
  friend class Window;

  std::shared_ptr<Record> record(std::string_view label) const;
  void report(std::string label, WindowEvent event);
  // A page of `label` started and finished loading `url` (reported from the loop).
  void report_load(const std::string& label, const std::string& url);
  std::optional<Monitor> monitor_of(const HeadlessWindowState& state) const;
  // With mutex_ held: the loop leaves its wait for input.
  void wake_locked();
  // Whether the caller, once it has let the lock go, must write the wake-up descriptor.
  bool claim_wake_write_locked();
  void write_wake();
  // With mutex_ held, unlocked while waiting: polls the input and the wake-up fd for at most
  // `timeout_ms` (-1: until either); true when the input has something.
  bool wait_for_input(std::unique_lock<std::mutex>& lock, int timeout_ms);
  void read_input();
  void focus_only(const std::string& label);

  Options options_;
  HeadlessDialogs dialogs_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // Watched input: while there is one, the loop waits in poll() and posts write wake_fd_.
  int wake_fd_ = -1;
  bool polling_ = false;
  bool wake_written_ = false;
  int input_fd_ = -1;
  std::shared_ptr<std::function<void()>> on_input_;
  unsigned tasks_since_input_ = 0;
  // Held while the input's callback runs, so that stop_watching_input() can wait for it.
  std::recursive_mutex input_mutex_;
  std::thread::id main_thread_;
  bool running_ = false;
  bool ended_ = false;
  std::optional<int> quit_code_;
  BackendHost* host_ = nullptr;
  std::map<std::string, std::shared_ptr<Record>, std::less<>> records_;
  std::map<std::string, PageFactory, std::less<>> page_factories_;
  MenuResponder menu_responder_;
  std::vector<PopupMenu> menus_shown_;
  int placed_ = 0;
};

}  // namespace tavio::shell
