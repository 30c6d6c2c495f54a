/*
 * Writes a shell script named nmcli that logs its runs, and reads that log back as FakeNmcliRun
 * records. The log is the only link between the two: "@run" begins a run, and each other line is a
 * key, a space and a value, so script and runs() must use the same keys.
 */
#include "testing/fake_nmcli.h"

#include <fstream>

namespace tavio::testing {

// The script notes the pass-phrase file's state before `behaviour` runs, since the caller may
// delete the file once nmcli ends.
FakeNmcli::FakeNmcli(const std::string& behaviour) {
  const auto log = dir_ / "runs.log";
  std::string script = "#!/bin/sh\nlog='" + log.string() + "'\n" + R"SH(
echo '@run' >> "$log"
prev=''
for a in "$@"; do
  printf 'arg %s\n' "$a" >> "$log"
  if [ "$prev" = passwd-file ]; then
    printf 'path %s\n' "$a" >> "$log"
    printf 'mode %s\n' "$(stat -c %a "$a")" >> "$log"
    printf 'dirmode %s\n' "$(stat -c %a "$(dirname "$a")")" >> "$log"
    printf 'content %s\n' "$(tr '\n' '|' < "$a")" >> "$log"
  fi
  prev="$a"
done
)SH" + behaviour + "\n";
  const auto program = dir_.write_file("bin/nmcli", script);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(secrets_dir());
}

// Without a log, when nothing has run yet, the stream yields no line and the result is empty.
std::vector<FakeNmcliRun> FakeNmcli::runs() const {
  std::vector<FakeNmcliRun> runs;
  std::ifstream in(dir_ / "runs.log");
  for (std::string line; std::getline(in, line);) {
    if (line == "@run") {
      runs.emplace_back();
      continue;
    }
    if (runs.empty()) continue;
    // Split at the first space only, so "arg My Home" gives the value "My Home".
    const auto space = line.find(' ');
    const auto key = line.substr(0, space);
    const auto value = space == std::string::npos ? std::string() : line.substr(space + 1);
    auto& run = runs.back();
    if (key == "arg") run.args.push_back(value);
    if (key == "path") run.secret_path = value;
    if (key == "mode") run.secret_mode = value;
    if (key == "dirmode") run.folder_mode = value;
    if (key == "content") run.secret_content = value;
  }
  return runs;
}

bool FakeNmcli::secrets_gone() const { return std::filesystem::is_empty(secrets_dir()); }

}  // namespace tavio::testing
