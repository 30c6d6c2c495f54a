/*
 * Runs the provider as a child process and ties its life to the OidcProvider object. start spawns
 * Node with a pipe as standard input and two files in a temporary folder as its outputs, then
 * polls the output file until a JSON line gives the issuer and refresh token. The object exists
 * before the folder, pipe and process do, so any early return from start cleans up through the
 * destructor, which closes the pipe, waits for the child and removes the folder.
 */
#include "testing/identity/oidc_provider.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "base/file_text.h"

extern char** environ;

namespace tavio::testing {

namespace {

// An unreadable file reads as empty, which the polling in start takes as nothing announced yet.
std::string read_all(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  return text ? *text : std::string();
}

// The first line of `out` that is a JSON object (the provider also prints notices there).
std::optional<nlohmann::json> announcement(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{")) continue;
    // The file may be read while the child is writing it: a half-written line fails to parse, is
    // passed over and gets read whole on a later poll.
    auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_object()) return doc;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path OidcProvider::install_dir() {
  // A variable set to the empty string counts as unset, here and for XDG_CACHE_HOME.
  if (const char* dir = std::getenv("TAVIO_OIDC_PROVIDER_DIR"); dir && *dir) return dir;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    return std::filesystem::path(cache) / "tavio" / "oidc-provider";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".cache" / "tavio" / "oidc-provider";
}

std::expected<std::unique_ptr<OidcProvider>, std::string> OidcProvider::start(const std::string& client_id,
                                                                              const std::string& redirect_uri,
                                                                              std::chrono::milliseconds deadline) {
  const auto dir = install_dir();
  if (!std::filesystem::exists(dir / "node_modules" / "oidc-provider" / "package.json")) {
    return std::unexpected("oidc-provider is not installed in " + dir.string() +
                           ": scripts/setup installs it from the npm registry (scripts/identity-provider/install); "
                           "was the registry reachable?");
  }
  // Plain new, because the constructor is private and make_unique could not reach it.
  std::unique_ptr<OidcProvider> provider(new OidcProvider());
  provider->client_id_ = client_id;
  char log_template[] = "/tmp/tavio-oidc-provider.XXXXXX";
  if (!::mkdtemp(log_template)) return std::unexpected(std::string("cannot make a temporary folder"));
  provider->log_dir_ = log_template;
  const auto out_path = provider->log_dir_ / "stdout";
  const auto err_path = provider->log_dir_ / "stderr";

  int in_pipe[2];
  // O_CLOEXEC keeps the write end out of the child, which would otherwise hold its own standard
  // input open and not see it end when the destructor closes ours. The dup2 below gives the child
  // a copy of the read end without that flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("cannot make a pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  // Files rather than pipes: the child cannot block on a full pipe that nobody reads, and its
  // errors can be read again at any time.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Inherited settings are dropped so that the three added below are the sole ones of that
    // prefix the script sees.
    if (entry.starts_with("TAVIO_OIDC_")) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("TAVIO_OIDC_PROVIDER_DIR=" + dir.string());
  env_text.push_back("TAVIO_OIDC_CLIENT_ID=" + client_id);
  env_text.push_back("TAVIO_OIDC_REDIRECT_URI=" + redirect_uri);
  // Filled once env_text is complete, since a later push_back could move the strings and leave
  // these pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string node = "node";
  std::string script = TAVIO_IDENTITY_PROVIDER_SCRIPT;
  char* argv[] = {node.data(), script.data(), nullptr};

  const int spawned = ::posix_spawnp(&provider->pid_, "node", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  // Stored before the result is checked, so that the destructor closes it on failure too.
  provider->stdin_fd_ = in_pipe[1];
  if (spawned != 0) {
    // After a failed spawn the pid is unspecified; -1 keeps the destructor from waiting for it or
    // killing it.
    provider->pid_ = -1;
    return std::unexpected("cannot start node (nodejs, listed in scripts/packages.txt): " +
                           std::string(std::strerror(spawned)));
  }

  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (auto doc = announcement(read_all(out_path))) {
      provider->issuer_ = doc->value("issuer", "");
      provider->refresh_token_ = doc->value("refresh_token", "");
      return provider;
    }
    int status = 0;
    // A child that has exited is reaped by this call, so its pid must be forgotten: the system may
    // give the number to another process.
    if (::waitpid(provider->pid_, &status, WNOHANG) == provider->pid_) {
      provider->pid_ = -1;
      return std::unexpected("the identity provider exited before it listened: " + read_all(err_path));
    }
    if (std::chrono::steady_clock::now() > until) {
      return std::unexpected("the identity provider did not announce itself in time: " + read_all(err_path));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

OidcProvider::~OidcProvider() {
  // Comes first, as the end of its input is what tells the child to exit; the wait below would
  // otherwise run its full five seconds.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid returns 0 while the child still runs. After five seconds it is killed, and the
    // blocking waitpid then collects it so that no zombie remains.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!log_dir_.empty()) {
    // The error_code overload does not throw on a failed removal, which would end the program from
    // inside a destructor. The folder goes last because the child writes to it until it exits.
    std::error_code ignored;
    std::filesystem::remove_all(log_dir_, ignored);
  }
}

std::string OidcProvider::stderr_text() const { return read_all(log_dir_ / "stderr"); }

}  // namespace tavio::testing
