/*
 * Creates a uniquely named directory, fills it with files on request and deletes it on
 * destruction; two free functions read files and list trees for a test's checks. Creating and
 * writing throw on failure, whereas cleaning up, reading and listing do not report errors.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tavio::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so the pattern needs a writable buffer and
  // afterwards holds the real path.
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write_file(std::string_view relative,
                                          std::string_view content) const {
  // `relative` must not start with a slash: joining an absolute path would discard path_ and write
  // outside the directory.
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> files_below(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // A missing root sets ec, so the loop body never runs and the set stays empty.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Lexically: the program may remove a file between the listing and this line, and a
    // canonical path of a file gone throws.
    std::error_code gone;
    if (it->is_regular_file(gone)) out.insert(it->path().lexically_relative(root).string());
  }
  return out;
}

}  // namespace tavio::testing
