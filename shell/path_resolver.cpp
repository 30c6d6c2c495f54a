/*
 * Turns a folder kind, or a path variable naming one, into an absolute path, working from a
 * snapshot of environment values and not from the live environment. Names and variables are looked
 * up in two constant tables, and variable() ends in resolve(), which does the mapping. The
 * per-application folders call resolve() again for their base and append the identifier. A folder
 * that cannot be worked out comes back as an error, and nothing here creates folders or checks
 * that they exist.
 */
#include "shell/path_resolver.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace tavio::shell {
namespace fs = std::filesystem;
namespace {

// The size has to match the number of entries. With too few, the rest would be filled with {home,
// ""}, and parse_base_directory("") would return home.
constexpr std::array<std::pair<BaseDirectory, std::string_view>, 13> kNames{{
    {BaseDirectory::home, "Home"},
    {BaseDirectory::data, "Data"},
    {BaseDirectory::local_data, "LocalData"},
    {BaseDirectory::config, "Config"},
    {BaseDirectory::cache, "Cache"},
    {BaseDirectory::temp, "Temp"},
    {BaseDirectory::runtime, "Runtime"},
    {BaseDirectory::app_data, "AppData"},
    {BaseDirectory::app_local_data, "AppLocalData"},
    {BaseDirectory::app_config, "AppConfig"},
    {BaseDirectory::app_cache, "AppCache"},
    {BaseDirectory::app_log, "AppLog"},
    {BaseDirectory::resource, "Resource"},
}};

// Spelled without the dollar sign, which variable() strips before the lookup. DATA and CONFIG lead
// to the same folder in resolve().
constexpr std::array<std::pair<std::string_view, BaseDirectory>, 13> kVariables{{
    {"HOME", BaseDirectory::home},
    {"DATA", BaseDirectory::data},
    {"LOCALDATA", BaseDirectory::local_data},
    {"CONFIG", BaseDirectory::config},
    {"CACHE", BaseDirectory::cache},
    {"TEMP", BaseDirectory::temp},
    {"RUNTIME", BaseDirectory::runtime},
    {"APPDATA", BaseDirectory::app_data},
    {"APPLOCALDATA", BaseDirectory::app_local_data},
    {"APPCONFIG", BaseDirectory::app_config},
    {"APPCACHE", BaseDirectory::app_cache},
    {"APPLOG", BaseDirectory::app_log},
    {"RESOURCE", BaseDirectory::resource},
}};

// Keeps "unset" apart from "set but empty", and copies the value because a later change to the
// environment may invalidate getenv's pointer.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// XDG: a variable that is unset, empty or relative is treated as unset.
std::optional<fs::path> absolute_or_none(const std::optional<std::string>& v) {
  if (!v || v->empty() || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

}  // namespace

// The match is exact, case included: "AppData" is found, "appdata" is not.
std::optional<BaseDirectory> parse_base_directory(std::string_view name) {
  for (const auto& [dir, n] : kNames) {
    if (n == name) return dir;
  }
  return std::nullopt;
}

std::string_view base_directory_name(BaseDirectory dir) {
  for (const auto& [d, n] : kNames) {
    if (d == dir) return n;
  }
  // Reached for a value that has no entry in kNames.
  return "";
}

PathResolver::Environment PathResolver::Environment::from_process() {
  Environment e;
  e.home = env("HOME");
  e.xdg_data_home = env("XDG_DATA_HOME");
  e.xdg_config_home = env("XDG_CONFIG_HOME");
  e.xdg_cache_home = env("XDG_CACHE_HOME");
  e.xdg_runtime_dir = env("XDG_RUNTIME_DIR");
  e.tmpdir = env("TMPDIR");
  std::error_code ec;
  // On Linux this link points at the running executable. If it cannot be read, executable_dir
  // stays unset and the resource folder resolves to an error.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) e.executable_dir = exe.parent_path().string();
  return e;
}

PathResolver::PathResolver(std::string identifier, Environment env)
    : identifier_(std::move(identifier)), env_(std::move(env)) {}

Result<fs::path> PathResolver::resolve(BaseDirectory dir) const {
  auto home = absolute_or_none(env_.home);
  auto under_home = [&](std::string_view rel,
                        const std::optional<std::string>& xdg) -> Result<fs::path> {
    // The XDG value is tried before home is looked at, so a folder with its own variable resolves
    // even when home is unknown. With XDG_DATA_HOME=/data the result is /data; without it,
    // /home/ada gives /home/ada/.local/share.
    if (auto v = absolute_or_none(xdg)) return *v;
    if (!home) return shell_error(ErrorKind::not_supported, "the home folder is not known");
    return *home / rel;
  };
  auto app = [&](Result<fs::path> base) -> Result<fs::path> {
    if (!base) return base;
    // An empty identifier would otherwise yield the shared base folder itself as the application's
    // own.
    if (identifier_.empty())
      return shell_error(ErrorKind::invalid_argument, "no application identifier");
    return *base / identifier_;
  };
  switch (dir) {
    case BaseDirectory::home:
      if (!home) return shell_error(ErrorKind::not_supported, "the home folder is not known");
      return *home;
    case BaseDirectory::data:
    case BaseDirectory::config:
      return under_home(".config", env_.xdg_config_home);
    case BaseDirectory::local_data:
      return under_home(".local/share", env_.xdg_data_home);
    case BaseDirectory::cache:
      return under_home(".cache", env_.xdg_cache_home);
    case BaseDirectory::temp:
      if (auto t = absolute_or_none(env_.tmpdir)) return *t;
      // Unlike runtime, temp has a fixed fallback and so cannot fail.
      return fs::path("/tmp");
    case BaseDirectory::runtime:
      if (auto r = absolute_or_none(env_.xdg_runtime_dir)) return *r;
      return shell_error(ErrorKind::not_supported, "XDG_RUNTIME_DIR is not set");
    case BaseDirectory::app_data:
      // The recursion is one level deep: app_data asks for data, which does not call resolve()
      // again.
      return app(resolve(BaseDirectory::data));
    case BaseDirectory::app_local_data:
      return app(resolve(BaseDirectory::local_data));
    case BaseDirectory::app_config:
      return app(resolve(BaseDirectory::config));
    case BaseDirectory::app_cache:
      return app(resolve(BaseDirectory::cache));
    case BaseDirectory::app_log: {
      auto base = app(resolve(BaseDirectory::local_data));
      if (!base) return base;
      return *base / "logs";
    }
    case BaseDirectory::resource:
      if (auto r = absolute_or_none(env_.executable_dir)) return *r;
      return shell_error(ErrorKind::not_supported, "the executable's folder is not known");
  }
  // Every enumerator returns inside the switch, so this is left for values cast from outside the
  // enum.
  return shell_error(ErrorKind::invalid_argument, "unknown folder");
}

Result<fs::path> PathResolver::variable(std::string_view name) const {
  // One dollar sign is removed at most, so "$HOME" and "HOME" are equal while "$$HOME" is unknown.
  if (name.starts_with('$')) name.remove_prefix(1);
  for (const auto& [n, dir] : kVariables) {
    if (n == name) return resolve(dir);
  }
  return shell_error(ErrorKind::invalid_argument, "unknown path variable $" + std::string(name));
}

}  // namespace tavio::shell
