/*
 * Runs the tavio binary as a child process over pipes and turns its standard output into parsed
 * lines, queued answers and queued events. The constructor prepares folders, environment and
 * pipes, spawns the child and starts a reader thread, which files what it reads under mutex_ and
 * signals changed_. Callers write requests themselves and sleep on changed_ until their answer or
 * event is queued or output has closed. pid_, ended_ and exit_code_ are not guarded by mutex_, so
 * one driver belongs to one test thread. Ending a run reaps the child first, then joins the
 * reader, then drains standard error.
 */
#include "testing/headless_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

extern char** environ;

namespace tavio::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Nothing listens on the discard port: a crash report the program tries to send goes nowhere.
constexpr const char* kClosedCrashEndpoint = "http://0123456789abcdef@127.0.0.1:9/1";

// The parent's environment without the names the driver decides, then the driver's settings,
// then the test's own; the test's removals last.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    entries.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  // Erasing before appending keeps one entry per name and lets the last setting win: a HOME from
  // the test's env replaces the driver's HOME, which replaced the parent's.
  auto put = [&](const std::string& name, const std::string& value) {
    std::erase_if(entries, [&](const auto& e) { return e.first == name; });
    entries.emplace_back(name, value);
  };
  for (const auto& [name, value] : set) put(name, value);
  for (const auto& name : unset) {
    std::erase_if(entries, [&](const auto& e) { return e.first == name; });
  }
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& [name, value] : entries) out.push_back(name + "=" + value);
  return out;
}

// The JSON text keeps ids of different types apart: the number 1 becomes 1, the text "1" keeps its
// quotes, so a test's own text ids cannot collide with the numbers call() hands out.
std::string id_key(const json& id) { return id.dump(); }

// Writes all of `data`; a program that has gone away gives EPIPE instead of a SIGPIPE that
// would end the test process.
bool write_all(int fd, std::string_view data) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask belongs to the calling thread alone, so the reader and other drivers' threads keep
  // theirs.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may take just part of the data; the loop goes on with the remainder.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // errno must still be the one from the failed write, so no other call may come between the loop
  // and this test.
  if (!ok && errno == EPIPE) {
    // Take the pending signal this write raised before unblocking it.
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

// root_ is declared before home_ in the class, so its path exists when home_ is built from it.
// With a reused home, root_ is still needed for the runtime folder.
HeadlessDriver::HeadlessDriver(HeadlessOptions options)
    : root_("tavio-driver"), home_(options.home.empty() ? root_.path() / "home" : options.home) {
  const std::array<std::pair<const char*, fs::path>, 6> folders{{
      {"HOME", home_},
      {"XDG_DATA_HOME", home_ / ".local/share"},
      {"XDG_CONFIG_HOME", home_ / ".config"},
      {"XDG_CACHE_HOME", home_ / ".cache"},
      {"XDG_STATE_HOME", home_ / ".local/state"},
      {"XDG_RUNTIME_DIR", runtime_dir()},
  }};
  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& [name, dir] : folders) {
    fs::create_directories(dir);
    settings.emplace_back(name, dir.string());
  }
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
  settings.emplace_back("TAVIO_CRASH_DSN", kClosedCrashEndpoint);
  // The test's variables come after the driver's, so they can override any of them, the crash
  // endpoint included.
  settings.insert(settings.end(), options.env.begin(), options.env.end());
  auto env = child_environment(settings, options.unset_env);

  // Close-on-exec everywhere: drivers running side by side must not hold each other's pipes
  // open. dup2 onto 0..2 clears the flag for the child's own ends.
  int in[2], out[2], err[2], wake[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make pipes: " << ::strerror(errno);
    return;
  }
  // The child's ends are locals, closed when the constructor returns. If the parent kept a write
  // end of the output or error pipe, the reader would not see end of file there after the child
  // had gone.
  UniqueFd child_in(in[0]), child_out(out[1]), child_err(err[1]);
  input_ = UniqueFd(in[1]);
  output_ = UniqueFd(out[0]);
  errors_ = UniqueFd(err[0]);
  wake_read_ = UniqueFd(wake[0]);
  wake_write_ = UniqueFd(wake[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, child_err.get(), 2);
  std::vector<std::string> args{TAVIO_BINARY, "--headless"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  // These arrays point into the strings of args and env, so neither vector may change or go out of
  // scope before posix_spawn returns. Both need the closing null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(spawned)
  // below.
  int spawned = ::posix_spawn(&pid_, TAVIO_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // Back to -1 so that the pid_ > 0 tests elsewhere skip the signal: kill() with pid -1 would
    // reach every process the user may signal.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << TAVIO_BINARY << ": " << ::strerror(spawned);
    // No reader will run to set these flags; setting them here makes later waits return at once
    // instead of sitting out their deadlines.
    output_closed_ = errors_closed_ = true;
    return;
  }
  // Started last, since the thread uses the descriptors set above as soon as it runs.
  reader_ = std::thread([this] { read_loop(); });
}

HeadlessDriver::~HeadlessDriver() {
  close_input();
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  // The reader uses this object's members, and destroying a joinable std::thread ends the process,
  // so it must be joined before the members go.
  stop_reader();
}

HeadlessExit HeadlessDriver::kill() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    // SIGKILL is 9, so a program ended here reports 137. One that had already exited by itself
    // gives -1.
    exit_code_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  close_input();
  // Nothing more can come from the program itself, so two seconds is just a bound on waiting for
  // its output pipe to reach its end.
  collect_rest(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  std::lock_guard lock(mutex_);
  return {exit_code_, stderr_};
}

const std::filesystem::path& HeadlessDriver::home() const { return home_; }

std::filesystem::path HeadlessDriver::runtime_dir() const { return root_.path() / "runtime"; }

json HeadlessDriver::call(std::string_view cmd, const json& args,
                          std::chrono::milliseconds deadline) {
  json id = next_id_++;
  // In the order the protocol names its fields, so the line reads as documented.
  std::string request =
      "{\"id\":" + id.dump() + ",\"cmd\":" + json(cmd).dump() + ",\"args\":" + args.dump() + "}";
  // The answer may arrive before the wait below begins; the reader queues it under its id, so it
  // is not lost.
  send_raw(request);
  return wait_for_answer(id_key(id), request, deadline);
}

void HeadlessDriver::send_raw(std::string_view line) {
  std::string text(line);
  text += '\n';
  if (!input_.valid() || !write_all(input_.get(), text)) {
    // diagnostics() reads lines_ and stderr_, which the reader may be changing.
    std::lock_guard lock(mutex_);
    ADD_FAILURE() << "cannot send " << line << ": standard input is closed\n" << diagnostics();
  }
}

json HeadlessDriver::wait_answer(const json& id, std::chrono::milliseconds deadline) {
  return wait_for_answer(id_key(id), "id " + id.dump(), deadline);
}

json HeadlessDriver::wait_for_answer(const std::string& key, std::string_view what,
                                     std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // Closed output also ends the wait, as no answer can follow it. The queue is looked at first
  // afterwards, so an answer that came just before the end still counts; `found` then tells an
  // ended program from a time-out.
  bool found =
      changed_.wait_for(lock, deadline, [&] { return answers_.contains(key) || output_closed_; });
  if (auto it = answers_.find(key); it != answers_.end()) {
    json answer = std::move(it->second.front());
    it->second.pop_front();
    // An empty queue must not stay in the map: the wait takes contains(key) to mean that front()
    // exists.
    if (it->second.empty()) answers_.erase(it);
    return answer;
  }
  if (found) {
    ADD_FAILURE() << "the program ended without answering " << what << "\n" << diagnostics();
  } else {
    ADD_FAILURE() << "no answer to " << what << " within " << ms_text(deadline) << "\n"
                  << diagnostics();
  }
  return nullptr;
}

json HeadlessDriver::wait_event(std::string_view name, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // Run again after each wake-up, as the reader may have added to the deque. Indexing "event" on a
  // const object needs the key to be there; take_output() queues just the objects that have it.
  auto find = [&] {
    return std::ranges::find_if(events_, [&](const json& e) {
      const auto& event = e["event"];
      return event.is_string() && event.get_ref<const std::string&>() == name;
    });
  };
  changed_.wait_for(lock, deadline, [&] { return find() != events_.end() || output_closed_; });
  auto it = find();
  if (it == events_.end()) return nullptr;
  // An event without a payload also gives null, so the result alone does not tell it from a
  // time-out.
  json payload = it->contains("payload") ? (*it)["payload"] : json();
  events_.erase(it);
  return payload;
}

std::vector<json> HeadlessDriver::events_named(std::string_view name) const {
  std::vector<json> out;
  for (const auto& line : output_lines()) {
    if (line.is_object() && line.value("event", "") == name)
      out.push_back(line.value("payload", json()));
  }
  return out;
}

std::vector<json> HeadlessDriver::output_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string HeadlessDriver::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::optional<std::chrono::microseconds> HeadlessDriver::answered_in(
    const nlohmann::json& id, std::chrono::milliseconds deadline) const {
  const std::string marker = "call " + id.dump() + " answered in ";
  // The line is written before the answer, but standard error is read apart from standard
  // output: it may still be on its way when the answer has been taken.
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      const auto at = stderr_.find(marker);
      // The number counts once its newline has arrived; otherwise a chunk ending in "answered in
      // 12" could be read as 12 when 1250 was on its way.
      const auto line_end = at == std::string::npos ? at : stderr_.find('\n', at);
      if (line_end != std::string::npos) {
        const char* digits = stderr_.c_str() + at + marker.size();
        char* end = nullptr;
        const long long us = std::strtoll(digits, &end, 10);
        if (end == digits) return std::nullopt;
        return std::chrono::microseconds(us);
      }
    }
    // Tested after the search, so even a zero deadline looks once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HeadlessExit HeadlessDriver::finish(std::chrono::milliseconds deadline) {
  close_input();
  wait_end(deadline, "its input was closed");
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_) {
    // Text that is not JSON was stored as a JSON string, so it fails here just as a bare number or
    // array does.
    if (!line.is_object()) ADD_FAILURE() << "not a JSON object on standard output: " << line;
  }
  return {exit_code_, stderr_};
}

HeadlessExit HeadlessDriver::terminate(int signo, std::chrono::milliseconds deadline) {
  // Once the child is reaped its pid may be given to another process, so ended_ must be checked
  // before any signal.
  if (pid_ > 0 && !ended_) ::kill(pid_, signo);
  wait_end(deadline, std::string("signal ") + std::to_string(signo));
  close_input();
  std::lock_guard lock(mutex_);
  return {exit_code_, stderr_};
}

// Polls without holding mutex_, so the reader keeps emptying the pipes; a child blocked on a full
// pipe could not end.
void HeadlessDriver::wait_end(std::chrono::milliseconds deadline, std::string_view why) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (pid_ > 0 && !ended_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      // An exit with status 3 gives 3; an end by SIGTERM (15) gives 143. After a kill at the
      // deadline below, exit_code_ is left as it was, -1.
      if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) exit_code_ = 128 + WTERMSIG(status);
    } else if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ended_ = true;
      // This lock ends with the branch; collect_rest() takes mutex_ itself, and the mutex is not
      // recursive.
      std::lock_guard lock(mutex_);
      ADD_FAILURE() << "the program still ran " << ms_text(deadline) << " after " << why
                    << "; killed\n"
                    << diagnostics();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Allows at least two seconds for the rest of the output, even when the program ended right at
  // the deadline.
  collect_rest(std::max(until, std::chrono::steady_clock::now() + std::chrono::seconds(2)));
}

void HeadlessDriver::close_input() { input_.reset(); }

// The program has ended, so everything it wrote is in the pipes. Standard output is read to its
// end. Standard error is not awaited: the crash reporter the program started holds it open (it
// waits several seconds for a parent that ended before connecting) and writes nothing there, so
// what is left in the pipe once the reader stops is all the program's.
void HeadlessDriver::collect_rest(std::chrono::steady_clock::time_point until) {
  {
    // The lock is dropped before stop_reader(): the reader may need mutex_ to finish its current
    // chunk, and joining it while holding the lock would deadlock.
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return output_closed_; });
  }
  stop_reader();
  std::lock_guard lock(mutex_);
  // With the reader joined, this thread is the sole user of the pipe. Non-blocking mode makes the
  // loop below stop with EAGAIN once the pipe is empty, where a blocking read would wait for
  // whoever still holds the other end.
  if (errors_closed_ || !errors_.valid()) return;
  ::fcntl(errors_.get(), F_SETFL, ::fcntl(errors_.get(), F_GETFL) | O_NONBLOCK);
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(errors_.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stderr_.append(chunk, static_cast<std::size_t>(n));
  }
}

void HeadlessDriver::stop_reader() {
  // Not joinable means never started or already joined, so ending a driver twice does no harm.
  if (!reader_.joinable()) return;
  // The reader polls with no time-out; this byte is what gets it out of poll() when a stream stays
  // open and silent.
  if (wake_write_.valid()) (void)write_all(wake_write_.get(), "x");
  reader_.join();
}

void HeadlessDriver::read_loop() {
  std::array<pollfd, 3> fds{
      {{output_.get(), POLLIN, 0}, {errors_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}}};
  char chunk[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the streams, so bytes may remain in the error pipe; collect_rest() reads
    // those.
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come while data is still buffered, so it leads to a read too; the end is taken
      // from read() returning 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        // poll() skips negative descriptors. Without this the closed pipe would report POLLHUP
        // every time and the loop would spin.
        fds[i].fd = -1;
        if (i == 0) {
          if (!partial_line_.empty()) take_output("\n");  // a last line without its newline
          output_closed_ = true;
        } else {
          errors_closed_ = true;
        }
      } else if (i == 0) {
        take_output(std::string_view(chunk, static_cast<std::size_t>(n)));
      } else {
        stderr_.append(chunk, static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
  }
}

// Splits standard output into lines and files each one: answers by id, events in order.
void HeadlessDriver::take_output(std::string_view chunk) {
  // Runs with mutex_ held by read_loop(). A chunk can end anywhere in a line: after `{"id":1}`
  // with its newline and then `{"ev`, one line is filed, start is 9, and `{"ev` stays for the next
  // chunk.
  partial_line_.append(chunk);
  std::size_t start = 0;
  for (std::size_t nl; (nl = partial_line_.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    std::string_view text(partial_line_.data() + start, nl - start);
    // With exceptions turned off, bad text gives a discarded value instead of throwing out of the
    // reader thread.
    json line = json::parse(text, nullptr, false);
    if (line.is_discarded()) {
      lines_.emplace_back(std::string(text));
      continue;
    }
    // A copy, since the queues below give up their entries when taken while lines_ keeps the whole
    // history for output_lines() and events_named().
    lines_.push_back(line);
    if (!line.is_object()) continue;
    // An object with both keys counts as an event, not as an answer; one with neither stays in
    // lines_ alone.
    if (line.contains("event")) {
      events_.push_back(std::move(line));
    } else if (line.contains("id")) {
      answers_[id_key(line["id"])].push_back(std::move(line));
    }
  }
  // Done after the loop, because `text` points into partial_line_ and `start` counts from its old
  // beginning.
  partial_line_.erase(0, start);
}

std::string HeadlessDriver::diagnostics() const {
  std::string out = "standard output so far:\n";
  for (const auto& line : lines_) out += "  " + line.dump() + "\n";
  // The end of the logs says what went wrong; a sanitizer build logs a lot before it.
  constexpr std::size_t kTail = 6000;
  out += "standard error so far:\n";
  if (stderr_.size() > kTail)
    out += "…" + stderr_.substr(stderr_.size() - kTail);
  else
    out += stderr_;
  return out;
}

}  // namespace tavio::testing
