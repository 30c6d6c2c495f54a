#include "testing/uia_target_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tavio::testing {

UiaTargetProcess::UiaTargetProcess() : UiaTargetProcess(Options{}) {}

UiaTargetProcess::UiaTargetProcess(const Options& options) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // GTK keeps its allocations until exit; the program is a test prop, not code under test.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) continue;
    if (std::strncmp(*e, "NO_AT_BRIDGE=", 13) == 0) continue;
    env_strings.emplace_back(*e);
  }
  env_strings.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  if (!options.accessible) env_strings.emplace_back("NO_AT_BRIDGE=1");
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::string program = options.gtk4 ? TAVIO_UIA_TARGET_GTK4 : TAVIO_UIA_TARGET;
  std::vector<std::string> arguments{program};
  if (!options.entry_text.empty()) {
    arguments.insert(arguments.end(), {"--entry", options.entry_text});
  }
  if (options.selected) {
    arguments.insert(arguments.end(), {"--select", std::to_string(options.selected->first),
                                       std::to_string(options.selected->second)});
  }
  if (options.focus_button) arguments.emplace_back("--focus-button");
  if (options.wrong_sibling_index) arguments.emplace_back("--wrong-index");
  if (options.offscreen_field) arguments.emplace_back("--offscreen-field");
  if (options.entry_ignores_set_text) arguments.emplace_back("--ignore-set-text");
  if (options.entry_not_editable) arguments.emplace_back("--not-editable");
  if (options.entry_keys_select_nothing) arguments.emplace_back("--keys-select-nothing");
  if (options.entry_ignores_keys) arguments.emplace_back("--ignore-keys");
  if (options.second_window) arguments.emplace_back("--second-window");
  if (options.interloper) arguments.emplace_back("--interloper");
  if (options.table_rows > 0) {
    arguments.insert(arguments.end(), {"--table", std::to_string(options.table_rows)});
  }
  if (options.entry_read_only) arguments.emplace_back("--read-only");
  if (options.tab_slow_to_answer_ms > 0) {
    arguments.insert(arguments.end(),
                     {"--tab-slow-to-answer", std::to_string(options.tab_slow_to_answer_ms)});
  }
  if (options.slow_set_ms > 0) {
    arguments.insert(arguments.end(), {"--slow-set", std::to_string(options.slow_set_ms)});
  }
  if (options.slow_whole_read_ms > 0) {
    arguments.insert(arguments.end(),
                     {"--slow-whole-read", std::to_string(options.slow_whole_read_ms)});
  }
  if (options.spin_value) {
    arguments.insert(arguments.end(), {"--spin", std::to_string(*options.spin_value)});
  }
  if (options.entry_alters) {
    arguments.insert(arguments.end(),
                     {"--alter-typed", options.entry_alters->first, options.entry_alters->second});
  }
  if (options.cover) {
    arguments.insert(arguments.end(),
                     {"--cover", std::to_string(options.cover->x), std::to_string(options.cover->y),
                      std::to_string(options.cover->width), std::to_string(options.cover->height)});
  }
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned =
      posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + program);
  }
  reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
}

UiaTargetProcess::~UiaTargetProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void UiaTargetProcess::read_lines(int fd) {
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, newline));
      }
      changed_.notify_all();
      pending.erase(0, newline + 1);
    }
  }
  ::close(fd);
}

bool UiaTargetProcess::wait_ready(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] {
    return std::ranges::any_of(lines_,
                               [](const std::string& l) { return l.starts_with("ready "); });
  });
}

bool UiaTargetProcess::wait_line(std::string_view line, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline,
                           [&] { return std::ranges::find(lines_, line) != lines_.end(); });
}

std::optional<UiaTargetProcess::Place> UiaTargetProcess::place(std::string_view part) const {
  std::lock_guard lock(mutex_);
  const std::string prefix = "place " + std::string(part) + " ";
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (!it->starts_with(prefix)) continue;
    std::istringstream in(it->substr(prefix.size()));
    Place p;
    if (in >> p.x >> p.y >> p.width >> p.height) return p;
  }
  return std::nullopt;
}

std::vector<std::string> UiaTargetProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

OwnTestWindow::OwnTestWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no display");
  display_ = display;
  window_ =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 50, 200, 100, 0, 0, 0xFFFFFF);
  XStoreName(display, window_, "Own window");
  XClassHint hint{const_cast<char*>("own"), const_cast<char*>("Own")};
  XSetClassHint(display, window_, &hint);
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window_);
  XSync(display, False);
}

OwnTestWindow::~OwnTestWindow() {
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

}  // namespace tavio::testing
