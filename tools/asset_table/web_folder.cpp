/*
 * Walks a folder tree and returns each regular file's bytes under a rooted key, in whatever order
 * the directory iterator yields them.
 */
#include "tools/asset_table/web_folder.h"

#include <fstream>
#include <sstream>

namespace tavio::tools {

namespace fs = std::filesystem;

std::expected<std::vector<app::context::SourceFile>, std::string> read_web_folder(
    const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(folder.string() + " is not a folder");
  std::vector<app::context::SourceFile> files;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(folder.string() + ": " + ec.message());
    const auto& entry = *it;
    // Does not follow links, so a symlink, even to a regular file, is refused below.
    auto status = entry.symlink_status(ec);
    if (ec) return std::unexpected(entry.path().string() + ": " + ec.message());
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      return std::unexpected(entry.path().string() + " is not a regular file");
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // Tests the input stream: an empty file sets failbit only on `content` and is kept, while a
    // failed open ends here.
    if (!in) return std::unexpected("cannot read " + entry.path().string());
    // With folder `web`, `web/js/app.js` becomes `/js/app.js`.
    std::string key = "/" + entry.path().lexically_relative(folder).generic_string();
    files.push_back({std::move(key), std::move(content).str()});
  }
  return files;
}

}  // namespace tavio::tools
