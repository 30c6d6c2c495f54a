#include "shell/origin.h"

#include <cctype>

namespace tavio::shell {

bool is_app_origin(std::string_view url) {
  if (url.size() < kAppScheme.size() + 3) return false;
  for (std::size_t i = 0; i < kAppScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kAppScheme[i]) return false;
  }
  url.remove_prefix(kAppScheme.size());
  if (!url.starts_with("://")) return false;
  url.remove_prefix(3);
  if (!url.starts_with(kAppHost)) return false;
  url.remove_prefix(kAppHost.size());
  // Anything else here would be a port, user info ("localhost@elsewhere") or a longer host.
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

std::string app_url(std::string_view page_path) {
  std::string url(kAppOrigin);
  if (!page_path.starts_with('/')) url += '/';
  url += page_path;
  return url;
}

}  // namespace tavio::shell
