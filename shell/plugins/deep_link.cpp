#include "shell/plugins/deep_link.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/log.h"
#include "shell/blocking_command.h"

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kDeepLinkTarget = "shell::deep_link";
constexpr auto kDeadline = std::chrono::seconds(10);

// Desktop entry Exec quoting: inside double quotes, escape " ` $ and backslash.
std::string quote_exec(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool valid_desktop_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 >= url.size()) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return std::nullopt;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

DeepLinks::DeepLinks(AppHandle app, DeepLinkConfig config, Options options)
    : app_(std::move(app)), config_(std::move(config)), options_(std::move(options)) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < options_.launch_args.size(); ++i) {
    auto scheme = url_scheme(options_.launch_args[i]);
    if (scheme && check_scheme(*scheme)) links.push_back(options_.launch_args[i]);
  }
  if (!links.empty()) current_ = std::move(links);
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinks::handle_second_launch(const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  auto scheme = url_scheme(args[1]);
  if (!scheme || !check_scheme(*scheme)) return;
  {
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{args[1]};
  }
  if (auto sent = app_.emit(kNewUrlEvent, json::array({args[1]})); !sent) {
    TAVIO_WARN(kDeepLinkTarget, "[deep_link] new link not delivered: {}", sent.error().message());
  }
}

Result<> DeepLinks::check_scheme(std::string_view scheme) const {
  for (const auto& s : config_.schemes) {
    if (s == scheme) return {};
  }
  return shell_error(ErrorKind::refused,
                     fmt::format("scheme {} is not configured for this application", scheme));
}

std::string DeepLinks::desktop_id() const {
  if (valid_desktop_id(config_.desktop_name)) return config_.desktop_name;
  const AppInfo* info = app_.info();
  return info && valid_desktop_id(info->identifier) ? info->identifier : "tavio";
}

fs::path DeepLinks::desktop_file() const {
  auto data = app_.path().resolve(BaseDirectory::local_data);
  fs::path base = data ? *data : fs::path(".");
  return base / "applications" / (desktop_id() + ".desktop");
}

Result<> DeepLinks::register_scheme(std::string_view scheme) {
  if (auto ok = check_scheme(scheme); !ok) return ok;
  auto file = desktop_file();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return shell_error(ErrorKind::io,
                       "could not create " + file.parent_path().string() + ": " + ec.message());
  std::string schemes;
  for (const auto& s : config_.schemes) schemes += "x-scheme-handler/" + s + ";";
  const AppInfo* info = app_.info();
  std::string executable = options_.executable.empty()
                               ? fs::read_symlink("/proc/self/exe", ec).string()
                               : options_.executable;
  std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} "
      "%u\nTerminal=false\nNoDisplay=true\nMimeType={}\n",
      info ? info->product_name : "Tavio", quote_exec(executable), schemes);
  // Written aside and renamed, so a reader never sees half an entry.
  auto temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry;
    if (!out.flush()) return shell_error(ErrorKind::io, "could not write " + temp.string());
  }
  fs::rename(temp, file, ec);
  if (ec)
    return shell_error(ErrorKind::io, "could not write " + file.string() + ": " + ec.message());
  auto ran = options_.launcher->run(
      {"xdg-mime", "default", file.filename().string(), "x-scheme-handler/" + std::string(scheme)},
      kDeadline);
  if (!ran) return std::unexpected(ran.error());
  if (ran->timed_out) return shell_error(ErrorKind::io, "xdg-mime did not finish in time");
  if (ran->exit_code != 0)
    return shell_error(ErrorKind::io, fmt::format("xdg-mime failed with code {}", ran->exit_code));
  return {};
}

Result<> DeepLinks::unregister_scheme(std::string_view scheme) {
  if (auto ok = check_scheme(scheme); !ok) return ok;
  std::error_code ec;
  fs::remove(desktop_file(), ec);
  if (ec) return shell_error(ErrorKind::io, "could not remove the handler entry: " + ec.message());
  return {};
}

Result<bool> DeepLinks::is_registered(std::string_view scheme) {
  if (auto ok = check_scheme(scheme); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  if (!fs::exists(desktop_file(), ec)) return false;
  auto ran = options_.launcher->run(
      {"xdg-mime", "query", "default", "x-scheme-handler/" + std::string(scheme)}, kDeadline);
  if (!ran) return std::unexpected(ran.error());
  if (ran->timed_out) return shell_error(ErrorKind::io, "xdg-mime did not finish in time");
  return ran->exit_code == 0 && trim(ran->output) == desktop_file().filename().string();
}

namespace {

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(DeepLinks::Options options) : options_(std::move(options)) {
    if (!options_.launcher) options_.launcher = system_launcher();
    if (options_.launch_args.empty()) options_.launch_args = process_arguments();
  }

  std::string_view name() const override { return "deep-link"; }

  Result<> setup(const AppHandle& app) override {
    const Context* context = app.context();
    if (!context) return shell_error(ErrorKind::event_loop_closed, "the application has ended");
    DeepLinkConfig config = context->deep_link;
    links_ = std::make_shared<DeepLinks>(app, std::move(config), options_);
    if (!app.manage(links_)) links_ = app.try_state<DeepLinks>();
    return {};
  }

  std::vector<std::string> command_names() const override {
    return {"get_current", "register", "unregister", "is_registered"};
  }
  bool on_command(Call& call) override {
    if (call.command == "get_current") {
      auto links = links_->current();
      call.resolve(links ? json(*links) : json());
      return true;
    }
    if (call.command != "register" && call.command != "unregister" &&
        call.command != "is_registered")
      return false;
    auto scheme = call.arg<std::string>("protocol");
    if (!scheme) {
      call.reject(scheme.error());
      return true;
    }
    auto links = links_;
    std::string command = call.command;
    answer_from_blocking_pool(
        std::move(call), [links, command, scheme = *scheme]() -> std::expected<InvokeBody, json> {
          if (command == "is_registered") {
            auto registered = links->is_registered(scheme);
            if (!registered) return std::unexpected(json(registered.error().message()));
            return InvokeBody{json(*registered)};
          }
          auto done = command == "register" ? links->register_scheme(scheme)
                                            : links->unregister_scheme(scheme);
          if (!done) return std::unexpected(json(done.error().message()));
          return InvokeBody{json()};
        });
    return true;
  }

 private:
  DeepLinks::Options options_;
  std::shared_ptr<DeepLinks> links_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin(DeepLinks::Options options) {
  return std::make_unique<DeepLinkPlugin>(std::move(options));
}

}  // namespace tavio::shell
