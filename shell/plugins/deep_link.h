#pragma once
// Deep links: URLs of the application's own schemes that start the program or reach it while
// it runs. Plugin "deep-link", commands:
//   get_current                      -> the links the program was started with, or null
//   is_registered {protocol}         -> whether this program handles the scheme
//   register {protocol}              -> writes a .desktop entry under $XDG_DATA_HOME/applications
//                                       and makes it the x-scheme-handler with xdg-mime
//   unregister {protocol}            -> removes that entry
// Only schemes of the context's deep-link configuration are accepted. A link handed over by a
// second launch is emitted as "deep-link://new-url" with a one-element array of URL texts.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/context.h"
#include "shell/plugin.h"
#include "shell/process_launcher.h"

namespace tavio::shell {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The scheme of an absolute URL, lower-cased ("TavioVelmar://x" -> "taviovelmar"), or none.
std::optional<std::string> url_scheme(std::string_view url);

// Managed state the plugin registers; the single-instance facility hands second launches to it.
class DeepLinks {
 public:
  struct Options {
    std::vector<std::string> launch_args;  // this process's arguments, program first
    std::shared_ptr<ProcessLauncher> launcher;
    std::string executable;  // what the .desktop entry runs
  };

  DeepLinks(AppHandle app, DeepLinkConfig config, Options options);

  std::optional<std::vector<std::string>> current() const;
  // A second launch: acts only on exactly [program, url-of-our-scheme].
  void handle_second_launch(const std::vector<std::string>& args);

  // Blocking (runs external programs).
  Result<> register_scheme(std::string_view scheme);
  Result<> unregister_scheme(std::string_view scheme);
  Result<bool> is_registered(std::string_view scheme);

  std::filesystem::path desktop_file() const;

 private:
  Result<> check_scheme(std::string_view scheme) const;
  std::string desktop_id() const;

  AppHandle app_;
  DeepLinkConfig config_;
  Options options_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

std::unique_ptr<Plugin> make_deep_link_plugin(DeepLinks::Options options = {});

// This process's arguments, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

}  // namespace tavio::shell
