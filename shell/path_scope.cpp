/*
 * Decides whether a path lies inside a set of allowed patterns and outside the denied ones.
 * compile() expands each pattern, resolves its literal front part and stores it as a list of
 * components; the checks resolve the given path in the same way and compare component by
 * component. Both sides must go through the file system, since a pattern left with a symbolic link
 * in it would not match a resolved path. Callers should go on with the returned path, because that
 * is the one that was checked.
 */
#include "shell/path_scope.h"

#include <system_error>

#include "base/log.h"

namespace tavio::shell {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    auto s = part.string();
    // The root and the empty part after a trailing slash are dropped, so "/a/b/" and "/a/b" both
    // give {a, b}.
    if (s == "/" || s.empty()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// "$APPDATA/Tavio_data/**" -> "/home/u/.config/com.Tavio.dev/Tavio_data/**"
Result<std::string> expand(const std::string& pattern, const PathResolver& paths) {
  if (!pattern.starts_with('$')) return pattern;
  auto slash = pattern.find('/');
  auto var = pattern.substr(0, slash);
  auto base = paths.variable(var);
  if (!base) return std::unexpected(base.error());
  // Without a slash the whole pattern is the variable, and nothing is appended.
  return base->string() + (slash == std::string::npos ? "" : pattern.substr(slash));
}

// Canonicalises the leading literal components; wildcard components stay as written.
std::vector<std::string> canonical_pattern(const std::string& pattern) {
  auto parts = components(fs::path(pattern));
  std::size_t literal = 0;
  while (literal < parts.size() && !has_wildcard(parts[literal])) ++literal;
  fs::path base("/");
  for (std::size_t i = 0; i < literal; ++i) base /= parts[i];
  std::error_code ec;
  // The weak form accepts folders that do not exist yet. If it fails, the pattern is normalised by
  // its text alone.
  auto canon = fs::weakly_canonical(base, ec);
  std::vector<std::string> out = components(ec ? base.lexically_normal() : canon);
  out.insert(out.end(), parts.begin() + static_cast<std::ptrdiff_t>(literal), parts.end());
  return out;
}

bool match_from(const std::vector<std::string>& pat, std::size_t pi,
                const std::vector<std::string>& path, std::size_t si) {
  if (pi == pat.size()) return si == path.size();
  if (pat[pi] == "**") {
    // Tries each number of components "**" could take, from none to all that are left. For {h, **,
    // *.wav} against {h, x, y, z.wav}, k=1 and k=2 fail on x and y, and k=3 matches z.wav.
    for (std::size_t k = si; k <= path.size(); ++k) {
      if (match_from(pat, pi + 1, path, k)) return true;
    }
    return false;
  }
  // Must come before path[si] is read; a pattern component other than "**" needs a name to match.
  if (si == path.size()) return false;
  return glob_match_name(pat[pi], path[si]) && match_from(pat, pi + 1, path, si + 1);
}

}  // namespace

bool glob_match_name(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match with one backtrack point for '*'.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes no characters; mark remembers where in the name it began.
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one character more and matching resumes behind it.
      // With "*.wav" and "mic.wav", mark moves from 0 to 3, where ".wav" fits.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool glob_match_path(const std::vector<std::string>& pattern,
                     const std::vector<std::string>& path) {
  return match_from(pattern, 0, path, 0);
}

PathScope PathScope::compile(const std::vector<std::string>& allow,
                             const std::vector<std::string>& deny, const PathResolver& paths) {
  PathScope scope;
  auto add = [&](const std::vector<std::string>& from, std::vector<std::vector<std::string>>& to) {
    for (const auto& pattern : from) {
      auto expanded = expand(pattern, paths);
      if (!expanded) {
        TAVIO_WARN("shell::scope", "scope pattern {} left out: {}", pattern,
                   expanded.error().message());
        continue;
      }
      // Tested after expansion, as a pattern starting with a variable becomes absolute only then.
      if (!expanded->starts_with('/')) {
        TAVIO_WARN("shell::scope", "scope pattern {} left out: not an absolute path", pattern);
        continue;
      }
      to.push_back(canonical_pattern(*expanded));
    }
  };
  add(allow, scope.allow_);
  add(deny, scope.deny_);
  return scope;
}

bool PathScope::allows_canonical(const fs::path& path) const {
  auto parts = components(path);
  // Deny is tested first, so a path matching both lists is refused. An empty allow list falls
  // through to false.
  for (const auto& d : deny_) {
    if (glob_match_path(d, parts)) return false;
  }
  for (const auto& a : allow_) {
    if (glob_match_path(a, parts)) return true;
  }
  return false;
}

Result<fs::path> PathScope::check(const fs::path& path, bool must_exist) const {
  if (!path.is_absolute()) return shell_error(ErrorKind::refused, "path must be absolute");
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  if (ec) {
    if (must_exist) {
      // Say "not found" only for paths the scope would admit, so pages cannot probe the
      // file system outside it.
      auto lexical = fs::weakly_canonical(path, ec);
      // ec is reused and holds the result of the weak resolution here, not the earlier failure.
      if (!ec && allows_canonical(lexical)) {
        return shell_error(ErrorKind::io, "path does not exist");
      }
      return shell_error(ErrorKind::refused, "path is outside the allowed scope");
    }
    auto name = path.filename();
    // A dangling symbolic link would be followed by the write that comes next.
    bool is_link = fs::is_symlink(fs::symlink_status(path, ec));
    // The name is appended unresolved below, so ".." would lead out of the checked parent, and an
    // empty name or "." names no new file.
    if (name.empty() || name == "." || name == ".." || is_link) {
      return shell_error(ErrorKind::refused, "path is outside the allowed scope");
    }
    // The strict form is used, so a missing parent folder is refused and not treated as something
    // to be created.
    auto parent = fs::canonical(path.parent_path(), ec);
    if (ec) {
      return shell_error(ErrorKind::refused, "path is outside the allowed scope");
    }
    canon = parent / name;
  }
  if (!allows_canonical(canon))
    return shell_error(ErrorKind::refused, "path is outside the allowed scope");
  return canon;
}

Result<fs::path> PathScope::check_new_tree(const fs::path& path) const {
  if (!path.is_absolute()) return shell_error(ErrorKind::refused, "path must be absolute");
  std::error_code ec;
  auto canon = fs::weakly_canonical(path, ec);
  if (ec || !allows_canonical(canon))
    return shell_error(ErrorKind::refused, "path is outside the allowed scope");
  return canon;
}

}  // namespace tavio::shell
