#pragma once
// The capabilities the configuration enables: which windows hold which permissions of the
// manifests. Resolved once into the command-access table; the table keeps no trace of them.

#include <string>
#include <vector>

namespace tavio::app::context {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web-view label patterns
  // "<manifest>:<permission or set>", e.g. "rpa:allow-all", "core:default", "window:allow-show".
  std::vector<std::string> permissions;
  // Empty: the program's own pages. Otherwise the URL patterns of remote pages (none here).
  std::vector<std::string> remote_urls;
};

// "migrated", "desktop", "quorvelle", "gdt", "genie", "dictation-widget", "rpa", "overlay",
// "recording-toolbar", in that order.
const std::vector<Capability>& built_in_capabilities();

}  // namespace tavio::app::context
