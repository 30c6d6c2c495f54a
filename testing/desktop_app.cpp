/*
 * Looks up programs, tells why a desktop test must be skipped, and starts a program with a home
 * folder of its own. desktop_unavailable and DesktopApp both find programs through on_path, so the
 * file that was checked is the file that is run. What the accessibility bus shows is asked of
 * short-lived Python processes, whose exit status is the answer.
 */
#include "testing/desktop_app.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "testing/eventually.h"

namespace tavio::testing {

using namespace std::chrono_literals;

namespace {

// Exits 0 once the process has a window on the accessibility bus.
constexpr const char* kOnBus = R"(
import sys, pyatspi
pid = int(sys.argv[1])
sys.exit(0 if any(a is not None and a.get_process_id() == pid and a.childCount > 0
                  for a in pyatspi.Registry.getDesktop(0)) else 1)
)";

// Every folder lies under `home`, which must therefore outlive the program that gets these
// variables.
std::vector<std::pair<std::string, std::string>> app_env(
    const TempDir& home, std::vector<std::pair<std::string, std::string>> more) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.path().string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"GSETTINGS_BACKEND", "memory"},
      {"NO_AT_BRIDGE", "0"},
      {"ACCESSIBILITY_ENABLED", "1"},
      // Qt joins the bus only when a screen reader is said to run, or when told.
      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  // Added after the defaults, not merged: a name given in both is in the list twice.
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

}  // namespace

// A name with a slash is checked as it stands and not searched for. Otherwise the first folder
// with an executable of that name wins: with PATH "/a:/b", "mousepad" is tried as /a/mousepad,
// then /b/mousepad.
std::optional<std::string> on_path(std::string_view program) {
  if (program.find('/') != std::string_view::npos) {
    if (::access(std::string(program).c_str(), X_OK) == 0) return std::string(program);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const auto candidate = std::filesystem::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// The first check that fails gives the reason, so at most one is reported.
std::string desktop_unavailable(std::initializer_list<std::string_view> programs) {
  if (std::getenv("DISPLAY") == nullptr) return "no DISPLAY (run under scripts/services.sh)";
  if (RunningProgram probe(kPython, {"-c", "import pyatspi"}); probe.wait_exit(20s) != 0) {
    return "python3-pyatspi is not installed";
  }
  for (auto program : programs) {
    if (!on_path(program)) return std::string(program) + " is not installed";
  }
  return {};
}

// Each try starts a new interpreter, hence the long period of 300 ms. A try begun just before
// `limit` is still waited for, so the call can return later than that.
bool reaches_accessibility_bus(pid_t pid, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        RunningProgram probe(kPython, {"-c", kOnBus, std::to_string(pid)});
        return probe.wait_exit(20s) == 0;
      },
      limit, 300ms);
}

// home_ is declared before program_, so the folder exists when app_env reads it and is removed
// after the program's object is gone.
DesktopApp::DesktopApp(std::string_view program, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> more_env)
    : program_(on_path(program).value_or(std::string(program)), std::move(args),
               app_env(home_, std::move(more_env))) {}

}  // namespace tavio::testing
