#pragma once
// A load as a parallel build makes it: on every core several shells that start short-lived
// processes one after the other (reading, compressing, hashing through pipes), so the scheduler
// keeps switching among many processes that come and go, not among a few steady busy loops.
// Each shell leads a process group of its own; the load ends by killing those groups by id.
// Under ctest, TAVIO_BUILD_LIKE_LOAD_SHELLS (set by the test's entry) gives the count instead:
// the processors ctest counts the test for, the rest of the run loading the other cores.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace tavio::testing {

class BuildLikeLoad {
 public:
  // One shell per core: with the test suite running beside it, as much as a build of `-j` cores.
  explicit BuildLikeLoad(unsigned per_core = 1) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned shells = cores * per_core;
    if (const char* given = std::getenv("TAVIO_BUILD_LIKE_LOAD_SHELLS")) {
      shells = std::max(1, std::atoi(given));
    }
    const char* script =
        "while :; do head -c 3000000 /dev/urandom | gzip -1 | md5sum >/dev/null; "
        "sort -n /proc/cpuinfo >/dev/null; done";
    for (unsigned i = 0; i < shells; ++i) {
      posix_spawnattr_t attributes;
      posix_spawnattr_init(&attributes);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
      char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                      nullptr};
      pid_t pid = 0;
      if (::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ) == 0) {
        shells_.push_back(pid);
      }
      posix_spawnattr_destroy(&attributes);
    }
  }
  ~BuildLikeLoad() {
    for (const pid_t pid : shells_) ::kill(-pid, SIGKILL);
    for (const pid_t pid : shells_) ::waitpid(pid, nullptr, 0);
  }
  BuildLikeLoad(const BuildLikeLoad&) = delete;
  BuildLikeLoad& operator=(const BuildLikeLoad&) = delete;

  std::size_t processes() const { return shells_.size(); }

 private:
  std::vector<pid_t> shells_;
};

}  // namespace tavio::testing
