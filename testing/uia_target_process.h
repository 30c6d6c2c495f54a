#pragma once
// Runs the UI automation target program (testing/uia_target) on the current DISPLAY for one
// test and reads what it reports: where its buttons, entry, list and colour swatch are, and
// what was clicked, typed and selected.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavio::testing {

class UiaTargetProcess {
 public:
  struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
  };

  struct Options {
    // Joins the accessibility bus (scripts/services.sh starts one), which gui tests keep off.
    bool accessible = false;
    std::string entry_text;                       // the entry's text at start
    std::optional<std::pair<int, int>> selected;  // characters selected in it at start
    bool focus_button = false;                    // the OK button has the focus, not the entry
    // Cancel (its box's second child) says it is the first, as a faulty tree does.
    bool wrong_sibling_index = false;
    // A second entry ("Off-screen field") far left of the window, before the shown one.
    bool offscreen_field = false;
    // A table of this many cells ("row 0", ...) that manages its cells, before the entry.
    int table_rows = 0;
    // The entry answers a new text set through the accessibility tree as done, and keeps its own.
    bool entry_ignores_set_text = false;
    // The entry does not say it is editable over the accessibility tree (typing still works).
    bool entry_not_editable = false;
    // Ctrl+A selects nothing in the entry, as in a spreadsheet cell being edited.
    bool entry_keys_select_nothing = false;
    // The entry takes no key at all.
    bool entry_ignores_keys = false;
    // A second window of the same title with an entry of its own ("entry2 TEXT"), to the right.
    bool second_window = false;
    // On SIGUSR1 a window "Interloper" shows and takes the focus ("interloper TEXT").
    bool interloper = false;
    // The GTK 4 program instead (testing/uia_target/gtk4_main.cpp): an entry, and the second
    // window; the other options do not apply to it.
    bool gtk4 = false;
    // A change of the entry's whole text through the accessibility tree is made, and then the
    // program answers nothing for this long.
    int slow_set_ms = 0;
    // The first read of the entry's whole text after a change of it is answered this late.
    int slow_whole_read_ms = 0;
    // The entry is on the page of a notebook's one tab. After each SIGUSR2 ("tab slow"), the next
    // read of the tab's states keeps the program from answering for this long ("tab answered").
    int tab_slow_to_answer_ms = 0;
    // The user cannot change the entry's text.
    bool entry_read_only = false;
    // Each `first` put into the entry, typed or set, becomes `second` (which may be empty).
    std::optional<std::pair<std::string, std::string>> entry_alters;
    // A spin button (0 to 100) holding this after the entry ("spin TEXT").
    std::optional<int> spin_value;
    // Instead of all the above, only an always-on-top window "Cover window" with this place
    // ("place cover ...", "clicked cover X Y").
    std::optional<Place> cover;
  };

  UiaTargetProcess();
  explicit UiaTargetProcess(const Options& options);
  ~UiaTargetProcess();
  UiaTargetProcess(const UiaTargetProcess&) = delete;
  UiaTargetProcess& operator=(const UiaTargetProcess&) = delete;

  // True once the window is shown and has reported its parts.
  bool wait_ready(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Waits for a report line equal to `line`, seen at any time since the start.
  bool wait_line(std::string_view line,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // The part's last reported place.
  std::optional<Place> place(std::string_view part) const;
  pid_t pid() const { return pid_; }
  std::vector<std::string> lines() const;

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A mapped top-level window of the calling process (with its _NET_WM_PID), as the program's
// own windows look to the window list.
class OwnTestWindow {
 public:
  OwnTestWindow();
  ~OwnTestWindow();
  OwnTestWindow(const OwnTestWindow&) = delete;
  OwnTestWindow& operator=(const OwnTestWindow&) = delete;
  unsigned long id() const { return window_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace tavio::testing
