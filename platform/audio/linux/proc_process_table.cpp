#include "platform/audio/linux/proc_process_table.h"

#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/audio/linux/valid_utf8.h"

namespace tavio::platform::audio::linux_backend {

namespace {

// Longest name the kernel keeps in comm; a name this long may have been cut.
constexpr std::size_t kCommLimit = 15;

std::optional<std::uint32_t> parse_pid(const std::string& text) {
  std::uint32_t pid = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, pid);
  if (ec != std::errc() || ptr != end || pid == 0) return std::nullopt;
  return pid;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// State letter from /proc/PID/stat; the command name in brackets may hold ')' itself.
std::optional<char> process_state(const std::filesystem::path& dir) {
  auto stat = read_small_file(dir / "stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  return (*stat)[close + 2];
}

bool alive(std::optional<char> state) { return state && *state != 'Z' && *state != 'X'; }

}  // namespace

ProcProcessTable::ProcProcessTable(std::filesystem::path proc_root) : root_(std::move(proc_root)) {}

std::vector<ProcessEntry> ProcProcessTable::snapshot() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(root_, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    const auto pid = parse_pid(entry.path().filename().string());
    if (!pid) continue;
    if (!alive(process_state(entry.path()))) continue;

    ProcessEntry process{*pid, {}, std::nullopt};
    std::string comm = read_small_file(entry.path() / "comm").value_or("");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::error_code link_ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && !exe.empty()) process.exe_path = exe;
    // comm is the name the program was started by (a symlink's own name, not its target's);
    // only when the kernel may have cut it is the executable's file name the better answer.
    std::string name = comm;
    if (comm.size() >= kCommLimit && process.exe_path) {
      const std::string base = process.exe_path->filename().string();
      if (base.starts_with(comm)) name = base;
    }
    process.exe_name = to_valid_utf8(name);
    out.push_back(std::move(process));
  }
  return out;
}

bool ProcProcessTable::is_running(std::uint32_t pid) {
  if (pid == 0) return false;
  return alive(process_state(root_ / std::to_string(pid)));
}

}  // namespace tavio::platform::audio::linux_backend
