#pragma once
// A Debian application on the test display and the accessibility bus, for black-box tests that
// drive the program against real desktop applications, and the checks those tests start with.
//
//   if (auto why = desktop_unavailable({"mousepad"}); !why.empty()) GTEST_SKIP() << why;
//   DesktopApp editor("mousepad", {"--disable-server", note.string()});
//   ASSERT_TRUE(reaches_accessibility_bus(editor.pid()));

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/running_program.h"
#include "testing/temp_dir.h"

namespace tavio::testing {

// The tests read the accessibility bus as another assistive technology does, through pyatspi.
inline constexpr const char* kPython = "/usr/bin/python3";

// The program's full path (itself when it names a path), or none when it is not installed.
std::optional<std::string> on_path(std::string_view program);

// Why tests of these programs cannot run here (no display, no pyatspi, a program missing), or
// empty.
std::string desktop_unavailable(std::initializer_list<std::string_view> programs);

// Waits until the process has a window on the accessibility bus; false when it has none by
// `limit`.
bool reaches_accessibility_bus(pid_t pid,
                               std::chrono::milliseconds limit = std::chrono::seconds(30));

// Run with folders and in-memory settings of its own, so that nothing of the machine's user is
// read or changed; ended with the object.
class DesktopApp {
 public:
  DesktopApp(std::string_view program, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> more_env = {});

  pid_t pid() const { return program_.pid(); }
  void terminate() { program_.terminate(); }

 private:
  TempDir home_{"tavio-desktop-app"};
  RunningProgram program_;
};

}  // namespace tavio::testing
