#pragma once
// Admission of plugin commands. The application context supplies the table; the shell asks
// it about every "plugin:NAME|command" call (the built-in groups included, keyed
// "plugin:event|listen", "plugin:window|set_size", ...) before the command runs.

#include <string>
#include <string_view>
#include <vector>

namespace tavio::shell {

struct AccessRequest {
  std::string_view key;  // "plugin:rpa|click"
  std::string_view window_label;
  std::string_view webview_label;
  bool local = true;  // the call came from the application's own pages
  std::string_view origin_url;
};

class CommandAccess {
 public:
  virtual ~CommandAccess() = default;
  // True when some grant admits the call. May be called from any thread.
  virtual bool admits(const AccessRequest& request) const = 0;
};

// Admits nothing: the shell's default until the context provides a table.
class DenyAllAccess final : public CommandAccess {
 public:
  bool admits(const AccessRequest&) const override { return false; }
};

// A plain list of local grants, key + exact window label. For tests and small tools; the
// product's table is the application context's.
class GrantListAccess final : public CommandAccess {
 public:
  struct Grant {
    std::string key;
    std::string window_label;
  };
  explicit GrantListAccess(std::vector<Grant> grants) : grants_(std::move(grants)) {}
  bool admits(const AccessRequest& request) const override {
    if (!request.local) return false;
    for (const auto& g : grants_) {
      if (g.key == request.key && g.window_label == request.window_label) return true;
    }
    return false;
  }

 private:
  std::vector<Grant> grants_;
};

}  // namespace tavio::shell
