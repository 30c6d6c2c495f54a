/*
 * Listens on a private Unix socket for the program that started it, then blocks reading crash
 * records until that connection ends. For each record it copies the memory map and part of the
 * stack out of the crashed process, which waits meanwhile, and acknowledges with one byte. After
 * that it builds the report, stores it on disk and uploads it, deleting the file once the service
 * has accepted it. Files that remain are tried again by the next run, before it reads any records.
 */
#include "app/lib/crash/crash_reporter.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/lib/crash/private_folder.h"
#include "app/lib/crash/scrub.h"
#include "app/lib/crash/transport.h"

namespace tavio::app::crash {
namespace {

constexpr std::size_t kStackSnapshotBytes = 16 * 1024;
// Shared by the writer and the startup scan. Temporary files carry ".tmp" after it, so the scan
// passes over them.
constexpr const char* kReportSuffix = ".tcrash.json";

std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "SIG" + std::to_string(signal);
  }
}

std::string base64(const std::string& bytes) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends: 5
  // bytes need 4 * 2 + 1 = 9. The returned count, here 8, leaves the NUL out, and the resize cuts
  // it off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A stream socket may deliver a record in pieces, so this loops until it is whole. False covers
// errors and end of stream, even after part of the record has arrived.
bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stack from the stack pointer up, bounded by its mapping and the snapshot size.
std::string read_stack(pid_t pid, std::uint64_t sp, const std::vector<MappedModule>& maps) {
  // A stack pointer outside every mapping leaves end equal to sp and gives an empty snapshot. With
  // sp 0x7000 in a mapping that ends at 0x9000, 8 KiB are read; a mapping reaching further is cut
  // at 16 KiB.
  std::uint64_t end = sp;
  for (const auto& m : maps) {
    if (sp >= m.start && sp < m.end) end = m.end;
  }
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(end - sp, kStackSnapshotBytes));
  std::string bytes(size, '\0');
  if (size == 0) return bytes;
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(sp), size};
  ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// Writes beside the target and renames, so the final name never shows a half-written report.
bool write_private_file(const std::filesystem::path& path, const std::string& text) {
  auto temp = path;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The data must be on disk before the rename, or a power loss could leave the final name on an
  // empty file.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool upload(const nlohmann::json& event, const ClientOptions& options) {
  PostTarget target{options.dsn.events_url(), options.dsn.public_key, options.ca_file,
                    options.send_timeout};
  // Text taken from paths may not be valid UTF-8; with the default handler dump would throw on it.
  auto status = post_json(target, event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return status && *status >= 200 && *status < 300;
}

void handle_crash(const CrashMessage& message, pid_t pid, int connection,
                  const ReporterOptions& options) {
  // Must come before the acknowledgement: once the crashed process gets that byte, or its own wait
  // runs out, it ends and its /proc entry and memory are gone.
  auto maps = parse_memory_map(read_text_file("/proc/" + std::to_string(pid) + "/maps"));
  auto stack = read_stack(pid, message.stack_pointer, maps);
  // The crashed process may go now: everything needed from it has been read.
  char ack = 1;
  (void)!::write(connection, &ack, 1);

  auto report = build_crash_report(message, maps, stack, options.client);
  std::error_code ec;
  std::filesystem::create_directories(options.reports_dir, ec);
  ::chmod(options.reports_dir.c_str(), 0700);
  auto file = options.reports_dir /
              (report["event"]["event_id"].get<std::string>() + kReportSuffix);
  // Stored before the upload, so a report outlives a failed send or the end of this process.
  bool stored = write_private_file(file, report.dump());
  // Just the "event" part is sent; the stack bytes stay in the local file and go with it when it
  // is removed.
  if (upload(report["event"], options.client) && stored) std::filesystem::remove(file, ec);
}

}  // namespace

std::vector<MappedModule> parse_memory_map(const std::string& text) {
  std::vector<MappedModule> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    MappedModule m;
    char perms[8] = {};
    unsigned long long start = 0, end = 0, offset = 0;
    int path_at = 0;
    // Device and inode are skipped, and %n notes where the path begins without counting as a
    // conversion, so a complete line yields 4. Taking the rest of the line keeps paths with spaces
    // whole; an anonymous mapping gets an empty path.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset,
                    &path_at) < 4) {
      continue;
    }
    m.start = start;
    m.end = end;
    m.file_offset = offset;
    if (path_at > 0 && static_cast<std::size_t>(path_at) <= line.size()) m.path = line.substr(path_at);
    out.push_back(std::move(m));
  }
  return out;
}

nlohmann::json build_crash_report(const CrashMessage& message,
                                  const std::vector<MappedModule>& modules,
                                  const std::string& stack_bytes, const ClientOptions& options) {
  nlohmann::json frames = nlohmann::json::array();
  // The count arrives over the socket, so it is also bounded by the array's length.
  for (std::uint32_t i = 0; i < message.frame_count && i < kMaxFrames; ++i) {
    std::uint64_t pc = message.frames[i];
    nlohmann::json frame = {{"instruction_addr", hex(pc)}};
    for (const auto& m : modules) {
      if (pc >= m.start && pc < m.end && !m.path.empty()) {
        // The file name only: folders can name the user.
        frame["package"] = std::filesystem::path(m.path).filename().string();
        // Position in the file, which does not depend on where the module was loaded: pc 0x5500 in
        // a mapping that starts at 0x5000 with file offset 0x2000 gives 0x2500.
        frame["offset"] = hex(pc - m.start + m.file_offset);
        break;
      }
    }
    frames.push_back(std::move(frame));
  }
  // Report frames innermost last.
  std::reverse(frames.begin(), frames.end());
  nlohmann::json registers = nlohmann::json::array();
  for (auto r : message.registers) registers.push_back(hex(r));
  auto name = signal_name(message.signal);
  nlohmann::json event = {
      {"level", "fatal"},
      {"logger", "crash"},
      {"platform", "native"},
      {"release", options.release},
      {"message", "Fatal signal " + name + " (" + std::to_string(message.signal) + ")"},
      {"exception",
       {{"values",
         {{{"type", name},
           {"value", "signal " + std::to_string(message.signal) + ", code " +
                         std::to_string(message.code) + ", address " + hex(message.fault_address)},
           {"mechanism", {{"type", "signalhandler"}, {"handled", false}}},
           {"stacktrace", {{"frames", frames}, {"registers", registers}}}}}}}},
      {"contexts",
       {{"thread", {{"id", message.tid}, {"crashed", true}}},
        {"minidump",
         {{"format", "tavio-crash-1"},
          {"stack_pointer", hex(message.stack_pointer)},
          {"stack_bytes", stack_bytes.size()}}}}},
  };
  // handle_crash names the stored file after this id, so it has to be set here. Scrubbing comes
  // last to cover every field added before it.
  complete_event_identity(event);
  tag_integration_events(event);
  scrub_json(event, options.product_folders);
  return {{"event", event}, {"stack", base64(stack_bytes)}};
}

void upload_stored_reports(const std::filesystem::path& dir, const ClientOptions& options) {
  std::error_code ec;
  // With the error_code overload a missing folder gives an empty range, so a first run simply
  // finds nothing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto name = entry.path().filename().string();
    if (!name.ends_with(kReportSuffix)) continue;
    auto text = read_text_file(entry.path().string());
    auto report = nlohmann::json::parse(text, nullptr, false);
    // Text that does not parse can never be sent, so the file is removed at once. A valid report
    // that fails to upload stays for the next run.
    if (report.is_discarded() || !report.contains("event")) {
      std::filesystem::remove(entry.path(), ec);
      continue;
    }
    if (upload(report["event"], options)) std::filesystem::remove(entry.path(), ec);
  }
}

namespace {

// The program names its reporter's socket "reporter-<its pid>-<random>".
std::optional<pid_t> program_pid_in(std::string_view socket_name) {
  constexpr std::string_view kPrefix = "reporter-";
  if (!socket_name.starts_with(kPrefix)) return std::nullopt;
  socket_name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(socket_name.data(), socket_name.data() + socket_name.size(), pid);
  // "reporter-4321-ab" gives 4321, while "reporter-4321" is refused because no dash follows. The
  // end check stands before *end so nothing past the view is read. Pid 1 is refused since orphans
  // are commonly handed to it.
  if (ec != std::errc() || pid <= 1 || end == socket_name.data() + socket_name.size() || *end != '-')
    return std::nullopt;
  return pid;
}

}  // namespace

// Returns 0 on every path, including a failed setup, so the exit value does not tell whether
// reporting worked.
int run_crash_reporter_server(const std::string& socket_name, const ReporterOptions& options) {
  // The parent must not be able to take the reporter down with a closed pipe.
  ::signal(SIGPIPE, SIG_IGN);
  auto folder = private_socket_folder();
  if (!folder || !is_valid_socket_name(socket_name)) return 0;
  auto path = *folder / socket_name;
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (listener < 0 || path.string().size() >= sizeof addr.sun_path) return 0;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ::unlink(path.c_str());
  // The permissions are narrowed before listen, so no connection can be made while the socket
  // still has its default mode.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 1) != 0) {
    ::close(listener);
    return 0;
  }
  int connection = -1;
  pid_t parent = -1;
  // A program that ends before it connects must not leave us waiting out the whole limit (and
  // holding its standard error open): once it is gone we are handed to another parent. It may
  // be gone before we get here, so its pid comes from the name it gave us.
  const pid_t starter = program_pid_in(socket_name).value_or(::getppid());
  constexpr std::chrono::milliseconds kParentCheckPeriod{100};
  auto deadline = std::chrono::steady_clock::now() + options.accept_limit;
  while (connection < 0 && ::getppid() == starter) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{listener, POLLIN, 0};
    // Waits in slices of at most 100 ms so the parent is checked again soon: a 250 ms limit
    // becomes about 100, 100 and 50. A timeout or an interrupted poll just goes round again.
    if (::poll(&fd, 1, static_cast<int>(std::min(left, kParentCheckPeriod).count())) <= 0) continue;
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only the process that started us may report through us.
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
        cred.pid == ::getppid()) {
      connection = c;
      parent = cred.pid;
    } else {
      ::close(c);
    }
  }
  ::close(listener);
  ::unlink(path.c_str());
  // Reports a previous reporter stored but could not send go out now.
  upload_stored_reports(options.reports_dir, options.client);
  // Stored reports have gone out by now even if no program ever connected.
  if (connection < 0) return 0;
  CrashMessage message;
  // Ends when the program closes its side, as on a normal exit. Records are raw structs with no
  // other framing, so both sides must share one layout, and a wrong magic means the stream can no
  // longer be followed.
  while (read_all(connection, &message, sizeof message)) {
    if (message.magic != kCrashMagic) break;
    // The process to read is the one the kernel named for the connection, not the pid written in
    // the message.
    handle_crash(message, parent, connection, options);
  }
  ::close(connection);
  return 0;
}

}  // namespace tavio::app::crash
