#include "platform/audio/linux/proc_process_table.h"

#include <algorithm>
#include <charconv>
#include <string_view>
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

// /proc/PID/stat; the command name in brackets may hold ')' and blanks itself, so the fields
// are counted from the last ')'.
std::optional<ProcProcessTable::Stat> read_stat(const std::filesystem::path& dir) {
  auto stat = read_small_file(dir / "stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest(*stat);
  rest.remove_prefix(close + 2);
  while (!rest.empty()) {
    const auto blank = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  // state, ppid, …, starttime (the 22nd field of the file, the 20th after the name)
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  ProcProcessTable::Stat out;
  out.state = fields[0][0];
  auto parse = [](std::string_view text, auto& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
  };
  if (!parse(fields[1], out.parent_pid) || !parse(fields[19], out.start_time)) return std::nullopt;
  return out;
}

std::optional<char> process_state(const std::filesystem::path& dir) {
  auto stat = read_stat(dir);
  if (!stat) return std::nullopt;
  return stat->state;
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
    const auto stat = read_stat(entry.path());
    if (!stat || !alive(stat->state)) continue;

    ProcessEntry process{*pid, {}, std::nullopt, stat->parent_pid, stat->start_time};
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

std::optional<ProcProcessTable::Stat> ProcProcessTable::stat(std::uint32_t pid) const {
  if (pid == 0) return std::nullopt;
  return read_stat(root_ / std::to_string(pid));
}

std::vector<std::uint32_t> ProcProcessTable::process_tree(std::uint32_t root_pid) {
  std::vector<std::uint32_t> tree;
  if (!is_running(root_pid)) return tree;
  tree.push_back(root_pid);
  const auto all = snapshot();
  // Breadth first over the parent links; each process is taken once.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& process : all) {
      if (process.parent_pid == tree[i] && process.pid != tree[i] &&
          std::find(tree.begin(), tree.end(), process.pid) == tree.end()) {
        tree.push_back(process.pid);
      }
    }
  }
  return tree;
}

bool ProcProcessTable::is_running(std::uint32_t pid) {
  if (pid == 0) return false;
  return alive(process_state(root_ / std::to_string(pid)));
}

}  // namespace tavio::platform::audio::linux_backend
