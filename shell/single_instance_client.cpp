/*
 * Finds the per-user socket, checks its folder, connects, checks who listens and then sends the
 * arguments as one JSON line and waits for the reply. The order matters: nothing is written before
 * the peer's user id has been compared with ours. hand_over_early() reduces the outcome to whether
 * this launch should stop.
 */
#include "shell/single_instance_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "shell/socket_lines.h"

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kSingleInstanceClientIoTimeoutMs = 5000;

}  // namespace

fs::path single_instance_socket(const fs::path& runtime_dir, const std::string& identifier) {
  return runtime_dir / identifier / "single-instance.sock";
}

bool is_private_socket_folder(const fs::path& folder) {
  // lstat does not follow a symlink, so a link to a folder fails the S_ISDIR test. Mode 0700
  // passes; 0750 fails, as 0750 & 077 leaves 050.
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

HandOver hand_over_to_running_instance(const fs::path& socket, const std::vector<std::string>& args,
                                       const std::string& cwd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit with its closing NUL: with the 108 bytes Linux has here, 107 characters pass
  // and 108 do not.
  if (socket.native().size() >= sizeof addr.sun_path) return HandOver::no_instance;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return HandOver::no_instance;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return errno == ECONNREFUSED ? HandOver::stale_socket : HandOver::no_instance;
  // The arguments may hold a sign-in code: only an instance of this user gets them.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return HandOver::foreign_peer;
  nlohmann::json message = {{"args", args}, {"cwd", cwd}};
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw. Newlines
  // inside strings are escaped, so the one added here is the only one and ends the message.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!send_all(fd.get(), text, kSingleInstanceClientIoTimeoutMs) || read_line(fd.get(), 16, kSingleInstanceClientIoTimeoutMs) != "ok")
    return HandOver::unconfirmed;
  return HandOver::taken;
}

bool hand_over_early(const std::string& identifier, const std::vector<std::string>& args) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  auto socket = single_instance_socket(runtime, identifier);
  if (!is_private_socket_folder(socket.parent_path())) return false;
  // With an error code, a working directory that was deleted gives an empty path instead of an
  // exception.
  std::error_code ec;
  auto cwd = fs::current_path(ec).string();
  auto outcome = hand_over_to_running_instance(socket, args, cwd);
  return outcome == HandOver::taken || outcome == HandOver::unconfirmed;
}

}  // namespace tavio::shell
