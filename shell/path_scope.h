#pragma once
// An allow/deny list of path patterns, checked against canonical paths so that "..", "." and
// symbolic links cannot lead outside it. Deny wins over allow; an empty allow list admits
// nothing.
//
// Patterns are absolute paths whose components may be "*" (any one name, or part of one:
// "*.wav"), "?" (one character) or "**" (any number of components, also none). Patterns may
// start with a path variable ("$APPDATA/Tavio_data/**"), expanded by compile().

#include <filesystem>
#include <string>
#include <vector>

#include "shell/error.h"
#include "shell/path_resolver.h"

namespace tavio::shell {

class PathScope {
 public:
  PathScope() = default;  // admits nothing

  // Expands variables and canonicalises the literal part of each pattern (so a symlinked
  // data folder still matches). Patterns whose variable cannot be resolved are left out.
  static PathScope compile(const std::vector<std::string>& allow,
                           const std::vector<std::string>& deny, const PathResolver& paths);

  // `path` must be canonical already.
  bool allows_canonical(const std::filesystem::path& path) const;

  // Canonicalises `path` (absolute paths only) and checks it. With `must_exist` false, a
  // missing final component is allowed (the parent must exist): the form for files about to
  // be created. Returns the canonical path when admitted.
  Result<std::filesystem::path> check(const std::filesystem::path& path, bool must_exist) const;

  // For folders about to be created with their parents: the existing part is canonicalised,
  // the missing part normalised.
  Result<std::filesystem::path> check_new_tree(const std::filesystem::path& path) const;

  bool empty() const { return allow_.empty(); }

 private:
  std::vector<std::vector<std::string>> allow_;
  std::vector<std::vector<std::string>> deny_;
};

// Glob match of one pattern against a path, component by component (exposed for tests).
bool glob_match_path(const std::vector<std::string>& pattern, const std::vector<std::string>& path);
bool glob_match_name(std::string_view pattern, std::string_view name);

}  // namespace tavio::shell
