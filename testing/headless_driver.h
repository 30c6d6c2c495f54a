#pragma once
// The real `tavio --headless` as a child process that a test talks to step by step: one call
// at a time answered by id, events awaited by name, standard input open until finish().
//
//   tavio::testing::HeadlessDriver tavio;
//   auto answer = tavio.call("get_cpu_architecture");       // {"id":1,"ok":"x86_64"}
//   auto payload = tavio.wait_event("some-event");
//   auto exit = tavio.finish();                              // {0, "…logs…"}
//
// The child gets private HOME and XDG folders (a fresh tree per driver, removed with it, unless
// HeadlessOptions::home names one to reuse) and a
// crash-report endpoint on a closed loopback port; the test process's own environment is left
// as it is, so several drivers can run side by side.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace tavio::testing {

// Written with designated initializers ({.env = {{"NAME", "value"}}}); the empty defaults keep
// g++ 12 from warning about the members left out.
struct HeadlessOptions {
  std::vector<std::string> args{};  // extra arguments after --headless
  std::vector<std::pair<std::string, std::string>>
      env{};                             // set (or override) in the child's environment
  std::vector<std::string> unset_env{};  // removed from the child's environment
  // An existing HOME to start on (another driver's home(), so that a restarted program finds
  // its store and caches); the driver never removes it. Empty: a fresh one.
  std::filesystem::path home{};
};

struct HeadlessExit {
  int exit_code;  // 128 + the signal's number when a signal ended the program, -1 when it was
                  // killed
  std::string stderr_text;
};

class HeadlessDriver {
 public:
  // Starts `tavio --headless` (path from TAVIO_BINARY) with its own private HOME/XDG folders and
  // TAVIO_CRASH_DSN pointing at a closed loopback port. Standard input stays open.
  explicit HeadlessDriver(HeadlessOptions options = {});
  ~HeadlessDriver();  // kills the child if still running
  HeadlessDriver(const HeadlessDriver&) = delete;
  HeadlessDriver& operator=(const HeadlessDriver&) = delete;

  // Sends {"id":N,"cmd":cmd,"args":args} (N = 1, 2, … per driver: give lines sent with
  // send_raw ids of another kind, e.g. texts) and waits for the answer line with that id; returns
  // the whole answer object ({"id":N,"ok":…} or {"id":N,"err":…}). Fails the test (ADD_FAILURE) and
  // returns null on time-out or when the program ends without answering.
  nlohmann::json call(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object(),
                      std::chrono::milliseconds deadline = std::chrono::seconds(15));
  // Writes a line as is (a newline is added).
  void send_raw(std::string_view line);
  // The answer line with `id` (for calls sent with send_raw); taken once. Fails the test and
  // returns null on time-out, like call().
  nlohmann::json wait_answer(const nlohmann::json& id,
                             std::chrono::milliseconds deadline = std::chrono::seconds(15));
  // Waits for {"event":name,…} (events seen earlier and not yet taken count, oldest first);
  // returns its payload, or null on time-out. It does not fail the test by itself: a test may
  // wait for an event that must not come.
  nlohmann::json wait_event(std::string_view name,
                            std::chrono::milliseconds deadline = std::chrono::seconds(15));

  // The child's HOME (XDG_DATA_HOME = home/.local/share, XDG_CONFIG_HOME = home/.config,
  // XDG_CACHE_HOME = home/.cache, XDG_STATE_HOME = home/.local/state).
  const std::filesystem::path& home() const;
  // The child's XDG_RUNTIME_DIR (mode 0700, beside home()).
  std::filesystem::path runtime_dir() const;

  // Every line the program has written to standard output so far, parsed (a line that is not
  // JSON is kept as a string), in order, whether taken or not.
  std::vector<nlohmann::json> output_lines() const;
  // The payloads of every event of that name so far, taken by wait_event or not, in order.
  std::vector<nlohmann::json> events_named(std::string_view name) const;
  // What the program has written to standard error so far.
  std::string stderr_text() const;
  // How long the program itself took from reading the call with `id` to answering it, from its
  // "shell::headless::answers" debug line (the child's TAVIO_LOG must let that target's debug
  // lines through); none when no such line has come within `deadline`.
  std::optional<std::chrono::microseconds> answered_in(
      const nlohmann::json& id, std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

  // Closes standard input and waits for the program to end; kills it and fails the test when it
  // still runs after `deadline`. Fails the test for any output line that is not a JSON object.
  HeadlessExit finish(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Sends `signo` (a log-out's SIGTERM) with standard input still open and waits for the program
  // to end, as finish() does; input is closed only once it has ended.
  HeadlessExit terminate(int signo, std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Ends the program with SIGKILL at once (no clean-up of its own runs) and waits for it.
  HeadlessExit kill();

 private:
  void read_loop();
  void take_output(std::string_view chunk);
  nlohmann::json wait_for_answer(const std::string& key, std::string_view what,
                                 std::chrono::milliseconds deadline);
  void close_input();
  // Waits for the program to end, until `deadline`; kills it and fails the test past it.
  // `why`: what the program was waiting to end after, for that failure.
  void wait_end(std::chrono::milliseconds deadline, std::string_view why);
  void collect_rest(std::chrono::steady_clock::time_point until);
  void stop_reader();
  std::string diagnostics() const;  // expects mutex_ held

  TempDir root_;
  std::filesystem::path home_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  long long next_id_ = 1;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_line_;
  std::vector<nlohmann::json> lines_;
  std::map<std::string, std::deque<nlohmann::json>> answers_;  // by the id's JSON text
  std::deque<nlohmann::json> events_;
  std::string stderr_;
  bool output_closed_ = false;
  bool errors_closed_ = false;
  std::thread reader_;
};

}  // namespace tavio::testing
