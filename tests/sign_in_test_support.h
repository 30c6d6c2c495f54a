#pragma once
// What the sign-in black-box tests share: private desktop folders whose browser is a stand-in,
// the program's options for an identity service, the desktop's hand-over of a link to the
// running program, and the logout marker's place.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/headless_driver.h"

namespace tavio::testing::sign_in {

// Private desktop folders in `home` whose http(s) handler is `program` (it gets the address as
// its one argument).
inline void associate_browser(const std::filesystem::path& home, const std::string& program = "/bin/true") {
  std::filesystem::create_directories(home / ".local/share/applications");
  std::ofstream(home / ".local/share/applications/firefox-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test\nExec=" << program << " %u\n"
      << "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=firefox-test.desktop\n"
         "x-scheme-handler/http=firefox-test.desktop\n";
}

// The environment of a program that keeps its folders in `home` and signs in at `domain`.
inline std::vector<std::pair<std::string, std::string>> environment_for(const std::filesystem::path& home,
                                                                        const std::string& domain,
                                                                        const std::string& client) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_STATE_HOME", (home / ".local/state").string()},
          {"XDG_CURRENT_DESKTOP", ""},
          {"TAVIO_AUTH0_DOMAIN", domain},
          {"TAVIO_AUTH0_CLIENT_ID", client}};
}

inline HeadlessOptions options_for(const std::filesystem::path& home, const std::string& domain,
                                   const std::string& client) {
  HeadlessOptions options;
  options.env = environment_for(home, domain, client);
  return options;
}

// The program's own return address after sign-in (its built-in configuration).
inline constexpr const char* kPostSignInPage = "https://web.velmar-app.example/auth/post-sign-in";

// The post-sign-in page hands the browser on to the application's link with the same query.
inline std::string callback_link_from(const std::string& landing) {
  const auto query = landing.find('?');
  return query == std::string::npos ? std::string() : "taviovelmar://auth/callback" + landing.substr(query);
}

// The desktop's part: a link opened while the program runs reaches it as a new-URL event.
inline void open_link(HeadlessDriver& tavio, const std::string& url) {
  const nlohmann::json sent =
      tavio.call("plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", nlohmann::json::array({url})}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
}

// The value of `name` in the query of `url` (not decoded).
inline std::string query_value(const std::string& url, const std::string& name) {
  for (auto at = url.find('?'); at != std::string::npos; at = url.find('&', at + 1)) {
    if (url.compare(at + 1, name.size() + 1, name + "=") == 0) {
      const auto start = at + 2 + name.size();
      return url.substr(start, url.find('&', start) - start);
    }
  }
  return {};
}

inline std::filesystem::path marker_in(const std::filesystem::path& home) {
  return home / ".config/com.Tavio.dev/.logout_pending";  // the roaming application data
}

}  // namespace tavio::testing::sign_in
