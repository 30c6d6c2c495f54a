/*
 * Rebuilds the argument list of the running process from /proc/self/cmdline, where a NUL byte ends
 * each argument, and spawns the program again with that list and the current environment.
 */
#include "shell/relaunch.h"

#include <spawn.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/self_executable.h"

extern char** environ;

namespace tavio::shell {

void relaunch_self() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    // Empty arguments are kept: "a\0\0b\0" gives "a", "" and "b".
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return;
  // These pointers lead into the strings of args, so args must stay unchanged until posix_spawn
  // has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The real path, not /proc/self/exe: the new process must show under its own name.
  const std::string program = self_executable_path();
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) TAVIO_ERROR("shell", "restart failed: the program could not be started again");
}

}  // namespace tavio::shell
