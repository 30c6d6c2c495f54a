#include "shell/process_launcher.h"

#include <thread>
#include <utility>

#include "base/private_files.h"
#include "runtime/child_process.h"

namespace tavio::shell {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

// What these programs start (a browser, a viewer, a settings window) is the user's to work in:
// files saved there get the session's mask, not the one keeping the program's own files private.
runtime::ProcessCommand user_command(const std::vector<std::string>& argv) {
  runtime::ProcessCommand command;
  command.program = argv[0];
  command.args.assign(argv.begin() + 1, argv.end());
  command.umask = session_umask();
  return command;
}

Result<ProcessOutcome> run_child(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds deadline,
                                 runtime::ProcessCommand::Group group, bool keep_output) {
  if (argv.empty()) return shell_error(ErrorKind::invalid_argument, "no program given");
  runtime::ProcessCommand command = user_command(argv);
  command.capture_output = keep_output;
  command.max_kept_output = kMaxOutput;
  command.group = group;
  auto child = runtime::ChildProcess::start(command);
  if (!child) return shell_error(ErrorKind::io, child.error().message);
  auto result = child->wait(deadline);
  ProcessOutcome outcome;
  outcome.timed_out = result.timed_out;
  outcome.exit_code = result.timed_out ? -1 : result.exit_code.value_or(-1);
  outcome.output = std::move(result.stdout_text);
  return outcome;
}

}  // namespace

Result<ProcessOutcome> SystemLauncher::run(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds deadline) {
  // Its own process group, so a deadline kills what it started too.
  return run_child(argv, deadline, runtime::ProcessCommand::Group::own_group, true);
}

Result<ProcessOutcome> SystemLauncher::run_handing_off(const std::vector<std::string>& argv,
                                                       std::chrono::milliseconds deadline) {
  // Its own session: a deadline ends only the opener, the program it started stays.
  return run_child(argv, deadline, runtime::ProcessCommand::Group::own_session, false);
}

Result<> SystemLauncher::start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return shell_error(ErrorKind::invalid_argument, "no program given");
  runtime::ProcessCommand command = user_command(argv);
  command.capture_output = false;
  command.group = runtime::ProcessCommand::Group::own_session;
  auto child = runtime::ChildProcess::start(command);
  if (!child) return shell_error(ErrorKind::io, child.error().message);
  // Nobody waits for the window; this thread only reaps the program once the user closes it.
  std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
  return {};
}

std::shared_ptr<ProcessLauncher> system_launcher() { return std::make_shared<SystemLauncher>(); }

}  // namespace tavio::shell
