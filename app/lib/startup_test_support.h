#pragma once
// What the start-up tests share: the parts the program is built from, with a crash-report
// client that sends nothing, and the real program run as a child process.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/lib/run.h"
#include "testing/running_program.h"

extern char** environ;

namespace tavio::app::test {

class NullCrashClient final : public shell::CrashReportClient {
  void add_breadcrumb(const nlohmann::json&) override {}
  void send_envelope(const nlohmann::json&) override {}
  void capture_event(const nlohmann::json&) override {}
};

// The built-in configuration, a crash-report client that sends nothing and an empty simulated
// audio platform.
inline StartupParts startup_parts() {
  StartupParts parts;
  parts.config = AppConfig::builtin();
  parts.crash_client = std::make_shared<NullCrashClient>();
  parts.audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sim()).value();
  return parts;
}

using tavio::testing::eventually;

// The program built beside the tests.
class RunningProgram : public tavio::testing::RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> args)
      : tavio::testing::RunningProgram(TAVIO_BINARY, std::move(args)) {}
};

}  // namespace tavio::app::test
