#include "app/lib/crash/crash_reporting.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/lib/crash/crash_reporter.h"
#include "testing/local_http_server.h"
#include "testing/temp_home.h"

namespace tavio::app::crash {
namespace {

using nlohmann::json;

// Forked before the server starts: a child forked from a process with running threads can
// deadlock on a lock one of them held (the sanitizer allocator's, say).
TEST(CrashReporting, ACrashingProcessLeavesAReportAtTheService) {
  tavio::testing::TempHome home;
  int dsn_pipe[2];
  ASSERT_EQ(::pipe(dsn_pipe), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(dsn_pipe[1]);
    char buffer[256] = {};
    std::size_t length = 0;
    for (ssize_t n; length < sizeof buffer - 1 &&
                    (n = ::read(dsn_pipe[0], buffer + length, sizeof buffer - 1 - length)) > 0;)
      length += static_cast<std::size_t>(n);
    std::string dsn(buffer, length);
    // The reporter (the real program) reads the endpoint from the same setting.
    ::setenv("TAVIO_CRASH_DSN", dsn.c_str(), 1);
    CrashReportingOptions options;
    options.args = {"tavio"};
    options.executable = TAVIO_BINARY;
    // A sanitizer build of the whole program starts slowly on a small, busy machine.
    options.connect_limit = std::chrono::seconds(60);
    auto guard = init_crash_reporting(dsn, options);
    // Start-up does not wait for the reporter; this test must, to crash with it listening.
    if (!guard.wait_for_reporter(std::chrono::seconds(60))) std::_Exit(42);
    std::abort();
  }
  ::close(dsn_pipe[0]);
  tavio::testing::LocalHttpServer server;
  server.on("POST", "/api/3/events/", tavio::testing::ScriptedResponse::json("{}"));
  auto dsn =
      "http://00112233445566778899aabbccddeeff@127.0.0.1:" + std::to_string(server.port()) + "/3";
  ASSERT_EQ(::write(dsn_pipe[1], dsn.data(), dsn.size()), static_cast<ssize_t>(dsn.size()));
  ::close(dsn_pipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(30)));
  auto event = json::parse(server.requests().at(0).body);
  EXPECT_EQ(event["level"], "fatal");
  auto exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGABRT");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  auto frames = exception["stacktrace"]["frames"];
  ASSERT_GE(frames.size(), 2u);
  bool saw_this_binary = false;
  for (const auto& f : frames) {
    if (f.value("package", "") == "tavio_app_lib_tests") saw_this_binary = true;
    EXPECT_EQ(f.value("package", "").find('/'), std::string::npos);  // file names, not paths
  }
  EXPECT_TRUE(saw_this_binary) << frames.dump();
  EXPECT_GT(event["contexts"]["minidump"]["stack_bytes"].get<int>(), 0);
  // Raw memory stays on this machine.
  EXPECT_FALSE(event.contains("stack"));
  // Sent reports are not kept. The reporter removes its copy once the upload is answered, so
  // give it a moment after the service has seen the request.
  auto kept = [] {
    std::error_code ec;
    return !std::filesystem::is_empty(crash_reports_dir(), ec) && !ec;
  };
  for (int i = 0; i < 500 && kept(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(kept());
}

// The reporter keeps the program's standard error open while it waits, so it must not outlive a
// program that ended before connecting by the whole wait.
TEST(CrashReporting, AReporterWhoseProgramEndedUnconnectedStopsWaiting) {
  tavio::testing::TempHome home;
  int alive[2];
  ASSERT_EQ(::pipe(alive), 0);
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // Named as the program names it, so the reporter knows its program even when that ended
    // before the reporter looked.
    const std::string name = "reporter-" + std::to_string(::getpid()) + "-test";
    pid_t reporter = ::fork();
    if (reporter == 0) {
      ::close(alive[0]);
      ReporterOptions options;
      options.reports_dir = home.root() / "reports";
      options.accept_limit = std::chrono::seconds(30);
      std::_Exit(run_crash_reporter_server(name, options));
    }
    std::_Exit(reporter > 0 ? 0 : 1);
  }
  ::close(alive[1]);
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The reporter's copy of the pipe closes when it ends.
  char byte = 0;
  while (::read(alive[0], &byte, 1) > 0) {
  }
  ::close(alive[0]);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Stack capture must not bring in an unwinder library that takes over the symbols C++ exceptions
// unwind with: the first library in the lookup order that defines them wins, for the whole
// process.
TEST(CrashReporting, ExceptionsUnwindWithTheCompilersUnwinder) {
  // This program, in load order (which is lookup order). (A sanitizer's runtime, loaded first,
  // defines the symbols too, but only to pass each call on to the next definition.)
  std::string loaded;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        auto& names = *static_cast<std::string*>(out);
        if (info->dlpi_name != nullptr) names.append(info->dlpi_name).append("\n");
        return 0;
      },
      &loaded);
  const auto gcc_s_here = loaded.find("libgcc_s.so");
  ASSERT_NE(gcc_s_here, std::string::npos) << loaded;
  EXPECT_LT(gcc_s_here, loaded.find("libunwind")) << loaded;

  // The real program: the loader lists its libraries in lookup order.
  std::string order;
  FILE* trace = ::popen("LD_TRACE_LOADED_OBJECTS=1 " TAVIO_BINARY, "r");
  ASSERT_NE(trace, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, trace) != nullptr) order += line;
  ASSERT_EQ(::pclose(trace), 0);
  const auto gcc_s = order.find("libgcc_s.so");
  ASSERT_NE(gcc_s, std::string::npos) << order;
  EXPECT_LT(gcc_s, order.find("libunwind")) << order;
}

TEST(CrashReports, FramesCarryModuleAndOffsetFromTheMemoryMap) {
  auto maps = parse_memory_map(
      "55d0c0000000-55d0c0100000 r-xp 00001000 08:01 123 /opt/Tavio User/bin/tavio\n"
      "7f0000000000-7f0000200000 r-xp 00000000 08:01 456 /usr/lib/libc.so.6\n"
      "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0 [stack]\n");
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[0].path, "/opt/Tavio User/bin/tavio");
  CrashMessage message;
  message.signal = SIGSEGV;
  message.frame_count = 2;
  message.frames[0] = 0x7f0000000010;  // innermost
  message.frames[1] = 0x55d0c0000020;
  auto report = build_crash_report(message, maps, "stack bytes", ClientOptions{});
  auto frames = report["event"]["exception"]["values"][0]["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["package"], "tavio");
  EXPECT_EQ(frames[0]["offset"], "0x1020");
  EXPECT_EQ(frames[1]["package"], "libc.so.6");
  EXPECT_EQ(report["event"]["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_EQ(report["stack"], "c3RhY2sgYnl0ZXM=");
}

}  // namespace
}  // namespace tavio::app::crash
